/*
 * Turns a desktop id into a program that can be started: GIO finds the entry, its Exec line is
 * split into arguments, and the first of them is searched for on PATH. A missing or hidden entry,
 * an unusable Exec line or a missing program ends the lookup with no result. The id helpers build
 * the desktop id from a bundle identifier.
 */
#include "platform/linux/desktop_entry.h"

#include <algorithm>
#include <filesystem>
#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <memory>

namespace ondrevo {

namespace {

struct GFreeDeleter {
    void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

// unique_ptr skips its deleter on null, so a failed lookup does not reach g_object_unref, which
// needs a real object.
struct GObjectDeleter {
    void operator()(GDesktopAppInfo* info) const { g_object_unref(info); }
};

std::string withoutSuffix(const std::string& text, const std::string& suffix)
{
    if (text.size() >= suffix.size() &&
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return text.substr(0, text.size() - suffix.size());
    }
    return text;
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
            // A '%' that ends the argument has no code after it and is kept. Otherwise both
            // characters are consumed: "--name=%c" becomes "--name=" and "100%%" becomes "100%".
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
        // "%U" leaves nothing and is dropped, but an argument quoted as empty in the line had no
        // field code and keeps its position.
        if (!(hadFieldCode && kept.empty())) {
            arguments.push_back(std::move(kept));
        }
    }
    g_strfreev(parsed);
    // Callers take the first argument as the program; a line of just "%U" leaves none.
    if (arguments.empty() || arguments.front().empty()) {
        return std::nullopt;
    }
    return arguments;
}

std::optional<DesktopApplication> findDesktopApplication(const std::string& desktopId)
{
    const std::unique_ptr<GDesktopAppInfo, GObjectDeleter> info(
        g_desktop_app_info_new(desktopId.c_str()));
    // A hidden entry is how a user or an uninstaller deletes one from a lower directory.
    if (!info || g_desktop_app_info_get_is_hidden(info.get())) {
        return std::nullopt;
    }
    const GText exec(g_desktop_app_info_get_string(info.get(), "Exec"));
    if (!exec) {
        return std::nullopt;
    }
    auto arguments = execArguments(exec.get());
    if (!arguments) {
        return std::nullopt;
    }
    // A leftover entry whose program is gone is no installed viewer.
    const GText program(g_find_program_in_path(arguments->front().c_str()));
    if (!program) {
        return std::nullopt;
    }

    DesktopApplication application;
    application.program = program.get();
    application.leadingArguments.assign(arguments->begin() + 1, arguments->end());
    const GText flatpak(g_desktop_app_info_get_string(info.get(), "X-Flatpak"));
    // Either sign is enough: the key, even when empty, or a program file named flatpak.
    application.sandboxed =
        flatpak || std::filesystem::path(application.program).filename() == "flatpak";
    // Without a value in the key, the entry's name gives the id: "com.example_app.App.desktop"
    // becomes "com.example_app.App". This is filled in for unsandboxed applications too.
    application.flatpakId = flatpak && *flatpak.get() != '\0'
                                ? std::string(flatpak.get())
                                : withoutSuffix(desktopId, ".desktop");
    return application;
}

} // namespace ondrevo
