#include "platform/applications/desktop_entry.h"

#include "platform/gio_binding.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <memory>
#include <tuple>

namespace ondrevo {

namespace fs = std::filesystem;

namespace {

struct GFreeDeleter {
    void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

struct GObjectDeleter {
    decltype(&g_object_unref) unref;
    void operator()(GDesktopAppInfo* info) const { unref(info); }
};
using AppInfo = std::unique_ptr<GDesktopAppInfo, GObjectDeleter>;

// GIO's desktop-entry calls, bound when entries are looked up rather than at start-up: only
// opening the desktop needs them.
struct Gio {
    decltype(&g_desktop_app_info_new) newAppInfo;
    decltype(&g_desktop_app_info_get_is_hidden) isHidden;
    decltype(&g_desktop_app_info_get_string) getString;
    decltype(&g_object_unref) unref;

    static std::optional<Gio> load()
    {
        const auto bound =
            bindGio<decltype(g_desktop_app_info_new), decltype(g_desktop_app_info_get_is_hidden),
                    decltype(g_desktop_app_info_get_string), decltype(g_object_unref)>(
                {"g_desktop_app_info_new", "g_desktop_app_info_get_is_hidden",
                 "g_desktop_app_info_get_string", "g_object_unref"});
        if (!bound) {
            return std::nullopt;
        }
        // Braces, not make_from_tuple: clang before 16 builds no aggregate from parentheses.
        return std::apply([](auto... functions) { return Gio{functions...}; }, *bound);
    }

    AppInfo appInfo(const std::string& desktopId) const
    {
        return AppInfo(newAppInfo(desktopId.c_str()), GObjectDeleter{unref});
    }
};

// GLib's regular expressions rather than <regex>, whose inlined automaton GCC 12 flags as
// maybe-uninitialized in optimised sanitizer builds.
struct GRegexDeleter {
    void operator()(GRegex* regex) const { g_regex_unref(regex); }
};
using Regex = std::unique_ptr<GRegex, GRegexDeleter>;

// A pattern that must match a whole file name, byte for byte (file names need not be
// UTF-8); never null for the patterns made below.
Regex wholeMatch(const std::string& pattern)
{
    return Regex(g_regex_new(("\\A(?:" + pattern + ")\\z").c_str(), G_REGEX_RAW,
                             static_cast<GRegexMatchFlags>(0), nullptr));
}

std::string withoutSuffix(const std::string& text, const std::string& suffix)
{
    if (text.size() >= suffix.size() &&
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return text.substr(0, text.size() - suffix.size());
    }
    return text;
}

std::optional<std::string> programInPath(const std::string& name)
{
    const GText program(g_find_program_in_path(name.c_str()));
    if (!program) {
        return std::nullopt;
    }
    return std::string(program.get());
}

// Where the command sits in an Exec line. Snap and some AppImage managers write
// `env NAME=VALUE... program %U`: env sets the variables and runs the program with every word
// after it untouched (it reads options and assignments only before the program), so the line
// runs as it stands, without a shell. The program to check is the word after the
// assignments; an env option before it is not understood, and the entry is not used.
std::optional<std::size_t> commandIndex(const std::vector<std::string>& arguments,
                                        const std::string& program)
{
    if (fs::path(program).filename() != "env") {
        return 0;
    }
    std::size_t at = 1;
    while (at < arguments.size() && arguments[at].find('=') != std::string::npos) {
        ++at;
    }
    if (at == arguments.size() || arguments[at].empty() || arguments[at].front() == '-') {
        return std::nullopt;
    }
    return at;
}

std::optional<DesktopApplication> applicationFrom(const Gio& gio, GDesktopAppInfo* info)
{
    // A hidden entry is how a user or an uninstaller deletes one from a lower directory.
    if (!info || gio.isHidden(info)) {
        return std::nullopt;
    }
    const GText exec(gio.getString(info, "Exec"));
    if (!exec) {
        return std::nullopt;
    }
    auto arguments = execArguments(exec.get());
    if (!arguments) {
        return std::nullopt;
    }
    // A leftover entry whose program is gone is no installed viewer.
    const auto program = programInPath(arguments->front());
    if (!program) {
        return std::nullopt;
    }
    const auto command = commandIndex(*arguments, *program);
    if (!command) {
        return std::nullopt;
    }
    const auto commandProgram = *command == 0 ? program : programInPath(arguments->at(*command));
    if (!commandProgram) {
        return std::nullopt;
    }

    DesktopApplication application;
    application.program = *program;
    application.leadingArguments.assign(arguments->begin() + 1, arguments->end());
    application.executable = *commandProgram;
    const GText flatpak(gio.getString(info, "X-Flatpak"));
    if (flatpak && *flatpak.get() != '\0') {
        application.flatpakId = flatpak.get();
    }
    if (flatpak || fs::path(application.program).filename() == "flatpak") {
        application.packaging = Packaging::Flatpak;
    } else if (isAppImage(application.executable)) {
        application.packaging = Packaging::AppImage;
    }
    return application;
}

std::string regexEscaped(const std::string& text)
{
    static const std::string special = R"(\^$.|?*+()[]{})";
    std::string escaped;
    for (const char c : text) {
        if (special.find(c) != std::string::npos) {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

// Gear Lever's form of a Name: lower case, spaces as '_', anything else but letters, digits
// and '_' dropped.
std::string gearLeverName(const std::string& name)
{
    std::string kept;
    for (const char c : name) {
        if (c == ' ') {
            kept += '_';
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
            kept += c;
        } else if (c >= 'A' && c <= 'Z') {
            kept += static_cast<char>(c - 'A' + 'a');
        }
    }
    return kept;
}

// The file names AppImage managers give the entry they write for an AppImage whose own
// entry is `desktopId` with Name `name`, one pattern each:
// - libappimage (AppImageLauncher, appimaged): "appimagekit_<md5 of the image's path>-"
//   followed by the image's own desktop file name in releases before 1.0, by its Name with
//   spaces as '_' since;
// - Gear Lever: its Name in Gear Lever's form, with "_<version or count>" when another
//   copy took the name; before 2.0 "gearlever_<name>_<6 hex of the image's md5>.appimage".
std::array<Regex, 2> managerEntryNames(const std::string& desktopId, const std::string& name)
{
    std::string underscored = name;
    std::replace(underscored.begin(), underscored.end(), ' ', '_');
    const std::string gear = regexEscaped(gearLeverName(name));
    return {
        wholeMatch("appimagekit_[0-9a-f]{32}-(" + regexEscaped(desktopId) + "|" +
                   regexEscaped(underscored) + "\\.desktop)"),
        wholeMatch("(" + gear + "(_[0-9_]+)?|gearlever_" + gear +
                   "_[0-9a-f]{6}(_[0-9]+)?\\.appimage)\\.desktop"),
    };
}

// The entry's own untranslated Name is the application's, as the manager copied it; libappimage
// may add " (<version>)".
bool namesApplication(const Gio& gio, GDesktopAppInfo* info, const std::string& name)
{
    const GText given(gio.getString(info, "Name"));
    if (!given) {
        return false;
    }
    const std::string text = given.get();
    return text == name || text.rfind(name + " (", 0) == 0;
}

std::optional<DesktopApplication> findAppImageEntry(const Gio& gio, const std::string& desktopId,
                                                    const std::string& name)
{
    const auto patterns = managerEntryNames(desktopId, name);
    std::vector<fs::path> directories{fs::path(g_get_user_data_dir()) / "applications"};
    for (const gchar* const* dir = g_get_system_data_dirs(); *dir != nullptr; ++dir) {
        directories.push_back(fs::path(*dir) / "applications");
    }
    for (const auto& directory : directories) {
        std::vector<std::string> candidates;
        std::error_code error;
        for (fs::directory_iterator it(directory, error), end; !error && it != end;
             it.increment(error)) {
            const std::string file = it->path().filename().string();
            if (std::any_of(patterns.begin(), patterns.end(), [&](const Regex& pattern) {
                    return pattern && g_regex_match(pattern.get(), file.c_str(),
                                                    static_cast<GRegexMatchFlags>(0), nullptr);
                })) {
                candidates.push_back(file);
            }
        }
        std::sort(candidates.begin(), candidates.end());
        for (const auto& id : candidates) {
            // Looked up by id, so an entry the user hid or replaced higher up stays so.
            const AppInfo info = gio.appInfo(id);
            if (!info || !namesApplication(gio, info.get(), name)) {
                continue;
            }
            auto application = applicationFrom(gio, info.get());
            if (application && application->packaging == Packaging::AppImage) {
                return application;
            }
        }
    }
    return std::nullopt;
}

} // namespace

std::string applicationIdFor(const std::string& bundleIdentifier)
{
    std::string id = bundleIdentifier;
    std::replace(id.begin(), id.end(), '-', '_');
    return id;
}

std::string desktopIdFor(const std::string& bundleIdentifier)
{
    return applicationIdFor(bundleIdentifier) + ".desktop";
}

std::optional<std::vector<std::string>> execArguments(const std::string& exec)
{
    gint count = 0;
    gchar** parsed = nullptr;
    if (!g_shell_parse_argv(exec.c_str(), &count, &parsed, nullptr)) {
        return std::nullopt;
    }
    std::vector<std::string> arguments;
    for (gint i = 0; i < count; ++i) {
        const std::string argument = parsed[i];
        std::string kept;
        bool hadFieldCode = false;
        for (std::size_t at = 0; at < argument.size(); ++at) {
            if (argument[at] != '%' || at + 1 == argument.size()) {
                kept += argument[at];
                continue;
            }
            ++at;
            if (argument[at] == '%') {
                kept += '%';
            } else {
                // Files, addresses, the icon, the name and the entry's own path: the launch
                // passes none of them.
                hadFieldCode = true;
            }
        }
        if (!(hadFieldCode && kept.empty())) {
            arguments.push_back(std::move(kept));
        }
    }
    g_strfreev(parsed);
    if (arguments.empty() || arguments.front().empty()) {
        return std::nullopt;
    }
    return arguments;
}

bool isAppImage(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::array<char, 11> head{};
    if (!in.read(head.data(), head.size())) {
        return false;
    }
    return head[0] == '\x7f' && head[1] == 'E' && head[2] == 'L' && head[3] == 'F' &&
           head[8] == 'A' && head[9] == 'I' && (head[10] == '\x01' || head[10] == '\x02');
}

std::optional<DesktopApplication> findDesktopApplication(const std::string& desktopId)
{
    const auto gio = Gio::load();
    if (!gio) {
        return std::nullopt;
    }
    const AppInfo info = gio->appInfo(desktopId);
    auto application = applicationFrom(*gio, info.get());
    if (application && application->flatpakId.empty()) {
        application->flatpakId = withoutSuffix(desktopId, ".desktop");
    }
    return application;
}

std::optional<DesktopApplication> findInstalledApplication(const std::string& bundleIdentifier,
                                                           const PackageNames* names)
{
    const std::string desktopId = desktopIdFor(bundleIdentifier);
    if (auto own = findDesktopApplication(desktopId); own || !names) {
        return own;
    }
    std::optional<DesktopApplication> found =
        findDesktopApplication(names->snap + "_" + names->snap + ".desktop");
    if (found) {
        found->packaging = Packaging::Snap;
    } else {
        if (const auto gio = Gio::load()) {
            found = findAppImageEntry(*gio, desktopId, names->name);
        }
    }
    if (!found) {
        if (const auto program = programInPath(names->program)) {
            found =
                DesktopApplication{*program,
                                   {},
                                   *program,
                                   {},
                                   isAppImage(*program) ? Packaging::AppImage : Packaging::Native};
        }
    }
    if (found) {
        // Whatever found it, a sandboxed copy would still run under the application's id.
        found->flatpakId = applicationIdFor(bundleIdentifier);
    }
    return found;
}

} // namespace ondrevo
