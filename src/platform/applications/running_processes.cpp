#include "platform/applications/running_processes.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <glib.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace ondrevo {

namespace fs = std::filesystem;

namespace {

bool isProcessId(const std::string& name)
{
    return !name.empty() &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Running, and not merely a zombie left for its reaper (which kill(pid, 0) would accept).
bool isAlive(pid_t pid)
{
    if (pid <= 0) {
        return false;
    }
    std::ifstream stat(fs::path("/proc") / std::to_string(pid) / "stat");
    std::string line;
    std::getline(stat, line);
    // "pid (command) state ...": the command may hold spaces and parentheses itself.
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) {
        return false;
    }
    const char state = line[close + 2];
    return state != 'Z' && state != 'X';
}

// The executable a process runs, without the mark of a file replaced while it ran.
std::optional<std::string> executableOf(const fs::path& process)
{
    std::error_code unreadable;
    std::string running = fs::read_symlink(process / "exe", unreadable).string();
    if (unreadable || running.empty()) {
        return std::nullopt;
    }
    const std::string deleted = " (deleted)";
    if (running.size() > deleted.size() &&
        running.compare(running.size() - deleted.size(), deleted.size(), deleted) == 0) {
        running.resize(running.size() - deleted.size());
    }
    return running;
}

// The start of the environment a process was started with, NUL-separated. A session's
// environment is a few KiB; 1 MiB bounds what one process can make the scan read.
std::string environmentOf(const fs::path& process)
{
    constexpr std::size_t limit = 1 << 20;
    std::string text;
    const int fd = open((process / "environ").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    std::array<char, 16384> buffer{};
    while (text.size() < limit) {
        const ssize_t got = read(fd, buffer.data(), std::min(buffer.size(), limit - text.size()));
        if (got <= 0) {
            break;
        }
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    close(fd);
    return text;
}

std::string variable(const std::string& environment, const std::string& name)
{
    const std::string key = name + "=";
    for (std::size_t at = 0; at < environment.size();) {
        const std::size_t next = std::min(environment.find('\0', at), environment.size());
        if (environment.compare(at, key.size(), key) == 0 && next - at >= key.size()) {
            return environment.substr(at + key.size(), next - at - key.size());
        }
        at = next + 1;
    }
    return {};
}

// Started by an AppImage's runtime (APPIMAGE names the image) from inside the image it
// mounted (APPDIR), and that image holds the application's own desktop entry at its root, as
// every AppImage holds its main one. Another program that merely inherited the variables, a
// browser the viewer opened say, runs from elsewhere and is not counted.
bool runsFromAppImage(const fs::path& process, const std::string& running,
                      const std::string& desktopId)
{
    const std::string environment = environmentOf(process);
    const std::string image = variable(environment, "APPIMAGE");
    const std::string mount = variable(environment, "APPDIR");
    if (image.empty() || mount.size() < 2 || mount.front() != '/') {
        return false;
    }
    const std::string inside = mount.back() == '/' ? mount : mount + "/";
    if (running.rfind(inside, 0) != 0) {
        return false;
    }
    std::error_code error;
    return fs::is_regular_file(fs::path(mount) / desktopId, error);
}

struct KeyFileDeleter {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};

struct GFreeDeleter {
    void operator()(gchar* text) const { g_free(text); }
};

std::string instanceApplication(const fs::path& info)
{
    const std::unique_ptr<GKeyFile, KeyFileDeleter> file(g_key_file_new());
    if (!g_key_file_load_from_file(file.get(), info.c_str(), G_KEY_FILE_NONE, nullptr)) {
        return {};
    }
    const std::unique_ptr<gchar, GFreeDeleter> name(
        g_key_file_get_string(file.get(), "Application", "name", nullptr));
    return name ? std::string(name.get()) : std::string();
}

pid_t instanceProcess(const fs::path& pidFile)
{
    std::ifstream in(pidFile);
    std::string text;
    in >> text;
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    return error == std::errc{} && end == text.data() + text.size() ? pid : 0;
}

} // namespace

std::size_t countProcesses(const ApplicationProcesses& application)
{
    std::error_code error;
    fs::path wanted;
    if (!application.executable.empty()) {
        wanted = fs::canonical(application.executable, error);
    }
    const std::string snapPrefix = application.snapDirectory.empty()
                                       ? std::string()
                                       : application.snapDirectory.string() + "/";
    const uid_t self = getuid();
    std::size_t count = 0;
    // Processes come and go during the scan; one that vanished is simply not counted.
    error.clear();
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const fs::path& dir = it->path();
        if (!isProcessId(dir.filename().string())) {
            continue;
        }
        struct stat owner = {};
        if (stat(dir.c_str(), &owner) != 0 || owner.st_uid != self) {
            continue;
        }
        const auto running = executableOf(dir);
        if (!running) {
            continue;
        }
        if ((!wanted.empty() && *running == wanted.string()) ||
            (!snapPrefix.empty() && running->rfind(snapPrefix, 0) == 0) ||
            (!application.appImageDesktopId.empty() &&
             runsFromAppImage(dir, *running, application.appImageDesktopId))) {
            ++count;
        }
    }
    return count;
}

std::size_t countFlatpakInstances(const std::string& applicationId)
{
    const fs::path instances = fs::path(g_get_user_runtime_dir()) / ".flatpak";
    std::error_code error;
    std::size_t count = 0;
    for (fs::directory_iterator it(instances, error), end; !error && it != end;
         it.increment(error)) {
        const fs::path& dir = it->path();
        if (instanceApplication(dir / "info") == applicationId &&
            isAlive(instanceProcess(dir / "pid"))) {
            ++count;
        }
    }
    return count;
}

} // namespace ondrevo
