#pragma once

#include "platform/applications/desktop_entry.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace ondrevo::fixtures {

namespace fs = std::filesystem;

inline void writeFile(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::trunc) << text;
}

// A copy of the stand-in viewer at `where`; as an AppImage, with the format's mark ("AI",
// type 2) at byte 8 of its ELF header, where the kernel reads nothing.
inline void stub(const fs::path& where, bool appImage = false)
{
    fs::create_directories(where.parent_path());
    fs::copy_file(ONDREVO_FAKE_VIEWER, where, fs::copy_options::overwrite_existing);
    fs::permissions(where, fs::perms::owner_all, fs::perm_options::replace);
    if (appImage) {
        std::fstream file(where, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(8);
        file.write("AI\x02", 3);
    }
}

// A desktop entry `id` in the data directory `dir`; `body` holds Exec and any other keys.
inline void entry(const fs::path& dir, const std::string& id, const std::string& body,
                  const std::string& name = "Viewer")
{
    writeFile(dir / "applications" / id,
              "[Desktop Entry]\nType=Application\nName=" + name + "\n" + body + "\n");
}

// A private desktop for one test process: its own XDG data, runtime and config directories
// and PATH entry, made before anything reads them (GLib keeps the first values it sees).
// With `viewers`, the data directories hold desktop entries whose programs are copies of
// the stand-in viewer.
class ViewerInstall final : public ::testing::Environment {
public:
    explicit ViewerInstall(bool viewers) : viewers_(viewers) {}

    static fs::path root() { return root_; }
    static fs::path bin() { return root_ / "bin"; }
    static fs::path runtime() { return root_ / "runtime"; }

    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "ondrevo-workspace-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(bin() / "with space");
        fs::create_directories(root_ / "data" / "applications");
        fs::create_directories(root_ / "system" / "applications");
        fs::create_directories(root_ / "config");
        fs::create_directory(runtime());
        fs::permissions(runtime(), fs::perms::owner_all, fs::perm_options::replace);
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root_ / "system").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime().c_str(), 1);
        const char* path = std::getenv("PATH");
        setenv("PATH", (bin().string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);

        if (viewers_) {
            install();
        }
        application_ = std::make_unique<QCoreApplication>(argc_, argv_);
    }

    void TearDown() override
    {
        application_.reset();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

private:
    static void install()
    {
        stub(bin() / "moonlight");
        stub(bin() / "flatpak");
        stub(bin() / "with space" / "viewer");
        writeFile(bin() / "broken", "neither a binary nor a script\n");
        fs::permissions(bin() / "broken", fs::perms::owner_all, fs::perm_options::replace);

        const fs::path user = root_ / "data";
        const fs::path system = root_ / "system";
        // Found through PATH, as a distribution package installs it.
        entry(system, "com.moonlight_stream.Moonlight.desktop", "Exec=moonlight %U");
        // As Flatpak exports it: the launcher runs the sandboxed application.
        entry(user, "org.ondrevo_test.Sandboxed.desktop",
              "Exec=" + (bin() / "flatpak").string() +
                  " run --branch=stable --arch=x86_64 --command=moonlight "
                  "org.ondrevo_test.Sandboxed\nX-Flatpak=org.ondrevo_test.Sandboxed");
        entry(user, "org.ondrevo_test.Spaced.desktop",
              "Exec=\"" + (bin() / "with space" / "viewer").string() + "\" \"--title=a b\" %i %c");
        entry(user, "org.ondrevo_test.Broken.desktop", "Exec=" + (bin() / "broken").string());
        entry(user, "org.ondrevo_test.Stale.desktop", "Exec=" + (bin() / "gone").string());
        entry(system, "org.ondrevo_test.Hidden.desktop", "Exec=moonlight");
        entry(user, "org.ondrevo_test.Hidden.desktop", "Exec=moonlight\nHidden=true");
    }

    bool viewers_;
    inline static fs::path root_;
    inline static int argc_ = 1;
    inline static char name_[] = "workspace_tests";
    inline static char* argv_[] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> application_;
};

// What a stand-in viewer recorded: its process id and its arguments after the program.
struct ViewerRecord {
    pid_t pid = 0;
    std::vector<std::string> arguments;
};

inline std::optional<ViewerRecord> readRecord(const fs::path& program)
{
    std::ifstream in(program.string() + ".args", std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    ViewerRecord record;
    in >> record.pid;
    in.ignore(1);
    std::string argument;
    while (std::getline(in, argument, '\0')) {
        record.arguments.push_back(argument);
    }
    return record;
}

// Runs the event loop until `done` holds or ten seconds have passed.
template <typename Done> bool waitFor(Done done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 10000) {
            return false;
        }
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline std::optional<ViewerRecord> waitForRecord(const fs::path& program)
{
    std::optional<ViewerRecord> record;
    waitFor([&] { return (record = readRecord(program)).has_value(); });
    return record;
}

// Ends the stand-in this test started, by its own process id, and forgets its record.
inline void endViewer(const fs::path& program)
{
    if (const auto record = readRecord(program); record && record->pid > 0) {
        kill(record->pid, SIGTERM);
        // Gone once it is a zombie waiting for its reaper, or reaped.
        const fs::path stat = fs::path("/proc") / std::to_string(record->pid) / "stat";
        waitFor([&] {
            std::ifstream in(stat);
            std::string line;
            std::getline(in, line);
            const auto close = line.rfind(')');
            return close == std::string::npos || close + 2 >= line.size() ||
                   line[close + 2] == 'Z' || line[close + 2] == 'X';
        });
    }
    std::error_code ignored;
    fs::remove(program.string() + ".args", ignored);
}

} // namespace ondrevo::fixtures
