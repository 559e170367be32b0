#include "launch/viewer_command_line.h"
#include "link/connection.h"
#include "viewer_install.h"

#include <QCoreApplication>
#include <QProcess>
#include <functional>
#include <gtest/gtest.h>

namespace ondrevo {
namespace {

namespace fs = std::filesystem;
using fixtures::entry;
using fixtures::stub;

const std::string link = "ondrevo://connect?host=100.64.12.34&bitrate=20&fps=60&dashboard=https://"
                         "cloud.example";
const std::string opened = "Desktop opened at 768\u00D7480. Microphone is off.";
const std::string install = "Install Moonlight from moonlight-stream.org, then try again.";
const std::string md5 = "0123456789abcdef0123456789abcdef";

// One way Moonlight can be on a desktop, laid out under `root`: user and system data
// directories (data, system) and a PATH directory (bin). It returns the stand-in that should
// start and the arguments it gets before the viewer's own.
struct Layout {
    std::string name;
    std::function<std::optional<std::pair<fs::path, std::vector<std::string>>>(const fs::path&)>
        install;
};

const Layout layouts[] = {
    {"distribution package",
     [](const fs::path& root) {
         stub(root / "bin" / "moonlight");
         entry(root / "system", "com.moonlight_stream.Moonlight.desktop", "Exec=moonlight %U",
               "Moonlight");
         return std::make_optional(
             std::pair{root / "bin" / "moonlight", std::vector<std::string>{}});
     }},
    {"Flatpak",
     [](const fs::path& root) {
         stub(root / "bin" / "flatpak");
         entry(root / "data", "com.moonlight_stream.Moonlight.desktop",
               "Exec=" + (root / "bin" / "flatpak").string() +
                   " run --branch=stable --arch=x86_64 --command=moonlight "
                   "com.moonlight_stream.Moonlight %U\nX-Flatpak=com.moonlight_stream.Moonlight",
               "Moonlight");
         return std::make_optional(std::pair{
             root / "bin" / "flatpak",
             std::vector<std::string>{"run", "--branch=stable", "--arch=x86_64",
                                      "--command=moonlight", "com.moonlight_stream.Moonlight"}});
     }},
    // snapd's export, behind a distribution entry whose program is gone: the first install
    // that can start wins. env runs the snap command with the arguments untouched.
    {"Snap",
     [](const fs::path& root) {
         const auto command = root / "snap" / "bin" / "moonlight";
         stub(command);
         entry(root / "system", "com.moonlight_stream.Moonlight.desktop",
               "Exec=" + (root / "gone" / "moonlight").string(), "Moonlight");
         entry(root / "system", "moonlight_moonlight.desktop",
               "Exec=env BAMF_DESKTOP_FILE_HINT=" +
                   (root / "system" / "applications" / "moonlight_moonlight.desktop").string() +
                   " " + command.string() + " %U\nX-SnapInstanceName=moonlight",
               "Moonlight");
         return std::make_optional(std::pair{command, std::vector<std::string>{}});
     }},
    // As libappimage (AppImageLauncher) writes it since 1.0: named by the md5 and the Name.
    {"AppImageLauncher",
     [](const fs::path& root) {
         const auto image = root / "Applications" / "Moonlight-6.1.0-x86_64.AppImage";
         stub(image, true);
         entry(root / "data", "appimagekit_" + md5 + "-Moonlight.desktop",
               "Exec=" + image.string() + "\nTryExec=" + image.string() + "\nIcon=appimagekit_" +
                   md5 +
                   "_moonlight\nX-AppImage-Old-Icon=moonlight"
                   "\nX-AppImage-Identifier=" +
                   md5,
               "Moonlight (6.1.0)");
         return std::make_optional(std::pair{image, std::vector<std::string>{}});
     }},
    // As libappimage wrote it before 1.0: named by the md5 and the image's own desktop id.
    {"appimaged",
     [](const fs::path& root) {
         const auto image = root / "Applications" / "Moonlight-5.0.1-x86_64.AppImage";
         stub(image, true);
         entry(root / "data", "appimagekit_" + md5 + "-com.moonlight_stream.Moonlight.desktop",
               "Exec=" + image.string() + " %U\nTryExec=" + image.string(), "Moonlight");
         return std::make_optional(std::pair{image, std::vector<std::string>{}});
     }},
    {"Gear Lever",
     [](const fs::path& root) {
         const auto image = root / "AppImages" / "moonlight.appimage";
         stub(image, true);
         entry(root / "data", "moonlight.desktop",
               "Exec=env DESKTOPINTEGRATION=1 " + image.string() + "\nTryExec=" + image.string() +
                   "\nX-AppImage-Name=Moonlight",
               "Moonlight");
         return std::make_optional(std::pair{image, std::vector<std::string>{}});
     }},
    // The AppImage linked onto PATH by hand; it writes its record beside the image itself.
    {"AppImage on PATH",
     [](const fs::path& root) {
         const auto image = root / "Downloads" / "Moonlight-6.1.0-x86_64.AppImage";
         stub(image, true);
         fs::create_directories(root / "bin");
         fs::create_symlink(image, root / "bin" / "moonlight");
         return std::make_optional(std::pair{image, std::vector<std::string>{}});
     }},
    // None of these is Moonlight: an entry merely named so, a manager's name on a program
    // that is no AppImage, and a program whose name only contains "moonlight".
    {"none",
     [](const fs::path& root) {
         const auto image = root / "Applications" / "Stream-1.0-x86_64.AppImage";
         stub(image, true);
         entry(root / "data", "org.example.Stream.desktop", "Exec=" + image.string(), "Moonlight");
         stub(root / "bin" / "plain");
         entry(root / "data", "appimagekit_" + md5 + "-Moonlight.desktop",
               "Exec=" + (root / "bin" / "plain").string(), "Moonlight");
         stub(root / "bin" / "moonlight-qt");
         return std::optional<std::pair<fs::path, std::vector<std::string>>>();
     }},
};

// Each layout in a desktop of its own, where the probe presses "Open desktop" on the real
// controller: the first install that can start gets exactly the viewer's arguments after its
// own, or nothing is found and the status asks to install Moonlight.
TEST(ViewerLayouts, OpenDesktopStartsTheFirstInstallThatCanStart)
{
    int argc = 1;
    char name[] = "workspace_layout_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    const auto target = Connection::fromLink(link);
    ASSERT_TRUE(target);
    const auto viewer = viewerArguments(*target, {768, 480});
    ASSERT_EQ(viewer.size(), 18U);

    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        std::string pattern = (fs::temp_directory_path() / "ondrevo-layout-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        const fs::path root = pattern;
        for (const char* dir : {"data/applications", "system/applications", "bin", "config"}) {
            fs::create_directories(root / dir);
        }
        fs::create_directory(root / "runtime");
        fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        const auto expected = layout.install(root);

        QProcessEnvironment environment;
        environment.insert("HOME", QString::fromStdString(root.string()));
        environment.insert("XDG_DATA_HOME", QString::fromStdString((root / "data").string()));
        environment.insert("XDG_DATA_DIRS", QString::fromStdString((root / "system").string()));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((root / "config").string()));
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((root / "runtime").string()));
        // PATH holds nothing of this machine's but env, so an installed viewer stays out.
        fs::create_directories(root / "host");
        fs::create_symlink("/usr/bin/env", root / "host" / "env");
        environment.insert("PATH", QString::fromStdString((root / "bin").string() + ":" +
                                                          (root / "host").string()));
        for (const char* kept : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = std::getenv(kept)) {
                environment.insert(kept, value);
            }
        }
        QProcess probe;
        probe.setProcessEnvironment(environment);
        probe.start(ONDREVO_LAYOUT_PROBE, {QString::fromStdString(link)});
        ASSERT_TRUE(probe.waitForFinished(20000));
        EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
        const std::string status = probe.readAllStandardOutput().toStdString();

        if (!expected) {
            EXPECT_EQ(status, install);
        } else {
            EXPECT_EQ(status, opened);
            const auto record = fixtures::waitForRecord(expected->first);
            EXPECT_TRUE(record) << "no start of " << expected->first;
            if (record) {
                auto arguments = expected->second;
                arguments.insert(arguments.end(), viewer.begin(), viewer.end());
                EXPECT_EQ(record->arguments, arguments);
            }
            fixtures::endViewer(expected->first);
        }
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
}

} // namespace
} // namespace ondrevo
