/*
 * Counts running copies of a program in two ways. For a plain executable it scans /proc and
 * compares each process's exe link with the resolved path; for a Flatpak application it scans the
 * per-instance directories, matches the name in "info" and checks through /proc that the process
 * in "pid" still lives. Neither count throws on a file system error: a directory that cannot be
 * opened gives 0, and a scan that breaks off returns what it has found so far.
 */
#include "platform/linux/running_processes.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <glib.h>
#include <memory>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace ondrevo {

namespace fs = std::filesystem;

namespace {

// Only the all-digit names in /proc are processes: "1234" passes, "self" and "meminfo" do not.
bool isProcessId(const std::string& name)
{
    return !name.empty() &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Running, and not merely a zombie left for its reaper (which kill(pid, 0) would accept).
bool isAlive(pid_t pid)
{
    // instanceProcess() returns 0 for an unusable pid file, which ends here as not alive.
    if (pid <= 0) {
        return false;
    }
    std::ifstream stat(fs::path("/proc") / std::to_string(pid) / "stat");
    std::string line;
    std::getline(stat, line);
    // "pid (command) state ...": the command may hold spaces and parentheses itself.
    const auto close = line.rfind(')');
    // The last ')' closes the command: in "42 (a) b) S 1" it is at index 8, so the state 'S' is at
    // 10. A process that is gone leaves the line empty and has no ')' at all.
    if (close == std::string::npos || close + 2 >= line.size()) {
        return false;
    }
    const char state = line[close + 2];
    return state != 'Z' && state != 'X';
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
    // A missing name becomes an empty string, as an unreadable file does, and so matches no real
    // application id.
    return name ? std::string(name.get()) : std::string();
}

pid_t instanceProcess(const fs::path& pidFile)
{
    std::ifstream in(pidFile);
    std::string text;
    in >> text;
    pid_t pid = 0;
    // The whole word must be a number in range: "1234" gives 1234, while "12x", an empty file or
    // an overflowing value gives 0.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    return error == std::errc{} && end == text.data() + text.size() ? pid : 0;
}

} // namespace

std::size_t countProcessesOf(const std::string& executable)
{
    std::error_code error;
    const fs::path wanted = fs::canonical(executable, error);
    if (error) {
        return 0;
    }
    const std::string deleted = " (deleted)";
    const uid_t self = getuid();
    std::size_t count = 0;
    // Processes come and go during the scan; one that vanished is simply not counted.
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const fs::path& dir = it->path();
        if (!isProcessId(dir.filename().string())) {
            continue;
        }
        struct stat owner {};
        if (stat(dir.c_str(), &owner) != 0 || owner.st_uid != self) {
            continue;
        }
        std::error_code unreadable;
        std::string running = fs::read_symlink(dir / "exe", unreadable).string();
        if (unreadable) {
            continue;
        }
        // Linux appends this suffix to the exe link once the file is unlinked. "/usr/bin/foo
        // (deleted)" is cut from 22 characters to 12 and then matches the file now at that path.
        if (running.size() > deleted.size() &&
            running.compare(running.size() - deleted.size(), deleted.size(), deleted) == 0) {
            running.resize(running.size() - deleted.size());
        }
        if (running == wanted.string()) {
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
        // The directory alone does not prove a running instance, since it may outlast its process;
        // hence the check on the pid.
        if (instanceApplication(dir / "info") == applicationId &&
            isAlive(instanceProcess(dir / "pid"))) {
            ++count;
        }
    }
    return count;
}

} // namespace ondrevo
