/*
 * Follows a desktop entry until it is a running viewer: its Exec line is split into words, an
 * identifier is resolved to a program with leading arguments, that program is started, and running
 * viewers are counted. The tests share one installation, set up by a GoogleTest environment, whose
 * programs leave a record of their process id and arguments. A typical test calls
 * urlForApplication, then openApplication, waits for the record and calls endViewer. That last
 * step matters because counting looks at real processes, so a leftover would be seen by later
 * checks. The outcome of a start arrives later, hence the waits.
 */
#include "fakes/fake_toolkit.h"
#include "launch/viewer_command_line.h"
#include "platform/applications/desktop_entry.h"
#include "platform/applications/desktop_workspace.h"
#include "viewer_install.h"
#include "workspace_controller.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

namespace ondrevo {
namespace {

using fixtures::endViewer;

using fixtures::ViewerInstall;
using fixtures::waitFor;
using fixtures::waitForRecord;

// Registered while the program's globals are initialised, so GoogleTest runs its set-up before the
// first test. The pointer only gives the call a place at namespace scope.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new ViewerInstall(true)); // owned by GoogleTest

// The words that must stand between the launcher's path and the viewer's own arguments, shared by
// the lookup test and the start test. The application id has an underscore here, while the tests
// look the entry up with a hyphen, as org.ondrevo-test.Sandboxed.
const std::vector<std::string> sandboxLauncher{"run", "--branch=stable", "--arch=x86_64",
                                               "--command=moonlight", "org.ondrevo_test.Sandboxed"};

TEST(ExecLine, SplitsByItsQuotingAndDropsFieldCodes)
{
    using Arguments = std::optional<std::vector<std::string>>;
    struct Case {
        std::string exec;
        // No value means the line yields no command at all: it is empty, holds nothing but field
        // codes, or leaves a quote open.
        Arguments expected;
    };
    // A field code standing alone vanishes together with its word, but inside a word only the code
    // goes: "--name=%c" becomes "--name=", while "%i" and "%k" leave nothing. "%%" stands for one
    // percent sign, so "--pct=100%%" gives "--pct=100%". The "@@u" and "@@" markers are no field
    // codes and must survive for the launcher.
    const Case cases[] = {
        {"moonlight", Arguments{{"moonlight"}}},
        {"moonlight %U", Arguments{{"moonlight"}}},
        {"/usr/bin/flatpak run --branch=stable --arch=x86_64 --command=moonlight "
         "--file-forwarding com.moonlight_stream.Moonlight @@u %U @@",
         Arguments{{"/usr/bin/flatpak", "run", "--branch=stable", "--arch=x86_64",
                    "--command=moonlight", "--file-forwarding", "com.moonlight_stream.Moonlight",
                    "@@u", "@@"}}},
        {"\"/opt/My Viewer/viewer\" --name=%c %i %k --pct=100%%",
         Arguments{{"/opt/My Viewer/viewer", "--name=", "--pct=100%"}}},
        // No shell reads the line: its words stay words.
        {"viewer $(id) `id` ; rm", Arguments{{"viewer", "$(id)", "`id`", ";", "rm"}}},
        {"", std::nullopt},
        {"%U", std::nullopt},
        {"viewer \"unterminated", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(execArguments(c.exec), c.expected) << c.exec;
    }
}

TEST(DesktopWorkspace, FindsViewersByIdentifierInTheXdgDataDirectories)
{
    struct Case {
        std::string bundleIdentifier;
        // The program's path and the arguments its entry puts before the caller's. It is empty
        // when an entry exists but cannot be used, as well as when there is none.
        std::optional<ApplicationLocation> expected;
    };
    const Case cases[] = {
        {"com.moonlight-stream.Moonlight",
         ApplicationLocation{(ViewerInstall::bin() / "moonlight").string(), {}}},
        {"org.ondrevo-test.Sandboxed",
         ApplicationLocation{(ViewerInstall::bin() / "flatpak").string(), sandboxLauncher}},
        {"org.ondrevo-test.Spaced",
         ApplicationLocation{(ViewerInstall::bin() / "with space" / "viewer").string(),
                             {"--title=a b"}}},
        {"org.ondrevo-test.Stale", std::nullopt},  // its program is gone
        {"org.ondrevo-test.Hidden", std::nullopt}, // hidden by the user's own entry
        {"org.ondrevo-test.Absent", std::nullopt},
    };
    // One workspace answers all rows, so a failed lookup must not disturb the next.
    DesktopWorkspace workspace;
    for (const auto& c : cases) {
        EXPECT_EQ(workspace.urlForApplication(c.bundleIdentifier), c.expected)
            << c.bundleIdentifier;
    }
}

// A link followed, "Open desktop" pressed: the installed viewer starts with the command line
// for the window's screen, and a second press while it runs is refused.
TEST(DesktopWorkspace, OpenDesktopStartsTheInstalledViewerOnce)
{
    const auto program = ViewerInstall::bin() / "moonlight";
    fixtures::WorkspaceController controller;
    auto* toolkit = controller.toolkit;
    auto& delegate = *controller.delegate;
    // The size is in scaled units: 512 x 1.5 = 768 and 320 x 1.5 = 480, which gives the 768 by 480
    // pixels expected in the status text and in the viewer's arguments.
    toolkit->window->onScreen = Screen{512, 320, 1.5};
    auto& status = *toolkit->labels.at(1);

    // The link has to come first, since it supplies the target that openDesktop uses and that the
    // argument check below reads back.
    delegate.application({"ondrevo://connect?host=100.64.12.34&bitrate=20&fps=60&dashboard=https://"
                          "cloud.example"});
    delegate.openDesktop();
    EXPECT_EQ(status.text, "Microphone is off.") << "the outcome arrives later";

    // Any change of the text ends the wait, so an error message shows up in the next comparison
    // instead of as a timeout.
    ASSERT_TRUE(waitFor([&] { return status.text != "Microphone is off."; }));
    EXPECT_EQ(status.text, "Desktop opened at 768\u00D7480. Microphone is off.");
    const auto record = waitForRecord(program);
    ASSERT_TRUE(record);
    // The expected list comes from the same function the program uses, so this proves only that
    // the arguments arrived intact. The two checks after it pin the length and the resolution
    // independently.
    EXPECT_EQ(record->arguments, viewerArguments(*delegate.target(), {768, 480}));
    EXPECT_EQ(record->arguments.size(), 18U);
    EXPECT_EQ(record->arguments[4], "768x480");

    // The first viewer still runs, as endViewer comes later. The refusal is set within the call,
    // so no wait is needed.
    delegate.openDesktop();
    EXPECT_EQ(status.text, "Quit the current Moonlight viewer first, then open this desktop. Your "
                           "cloud apps stay running.");

    endViewer(program);
    // A fresh workspace has started nothing itself, so its zero comes from looking at the system
    // and not from remembered state.
    EXPECT_EQ(DesktopWorkspace().runningApplicationCount("com.moonlight-stream.Moonlight"), 0U);
}

TEST(DesktopWorkspace, HandsEveryArgumentOverVerbatimWithoutAShell)
{
    const auto program = ViewerInstall::bin() / "with space" / "viewer";
    // This file appears only if something executes one of the touch commands below.
    const auto marker = fixtures::ViewerInstall::root() / "shell-ran";
    // Each word would change under a shell: the substitutions would run, "a b" would split, the
    // semicolon would end the command, the star could expand and the empty word would vanish. The
    // last one checks that a newline does not start a new argument.
    const std::vector<std::string> arguments{"$(touch " + marker.string() + ")",
                                             "`touch " + marker.string() + "`",
                                             "a b",
                                             "--x;touch " + marker.string(),
                                             "*",
                                             "",
                                             "100.64.0.1\n--help"};
    DesktopWorkspace workspace;
    const auto location = workspace.urlForApplication("org.ondrevo-test.Spaced");
    ASSERT_TRUE(location);
    workspace.openApplication(*location, arguments, [](std::optional<std::string>) {});
    const auto record = waitForRecord(program);
    ASSERT_TRUE(record);

    // The entry's own argument keeps its place before the caller's.
    std::vector<std::string> expected{"--title=a b"};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(record->arguments, expected);
    // A shell carries out substitutions before it starts the program, so with the record written
    // the marker would already exist.
    EXPECT_FALSE(std::filesystem::exists(marker));
    endViewer(program);
}

// The sandboxed entry starts the Flatpak launcher, which is no viewer itself; a running
// viewer shows up as an instance record of its application id.
TEST(DesktopWorkspace, SandboxedViewerStartsThroughItsLauncherAndCountsByInstance)
{
    const auto program = ViewerInstall::bin() / "flatpak";
    const std::string id = "org.ondrevo-test.Sandboxed";
    DesktopWorkspace workspace;
    const auto location = workspace.urlForApplication(id);
    ASSERT_TRUE(location);
    // The outer optional tells whether the completion has run, the inner one holds its error. A
    // successful start is therefore a set outer value with an empty inner one.
    std::optional<std::optional<std::string>> outcome;
    workspace.openApplication(*location, {"stream", "100.64.0.7", "Desktop"},
                              [&](std::optional<std::string> error) { outcome = error; });
    const auto record = waitForRecord(program);
    ASSERT_TRUE(record);
    auto expected = sandboxLauncher;
    expected.insert(expected.end(), {"stream", "100.64.0.7", "Desktop"});
    EXPECT_EQ(record->arguments, expected);
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, std::nullopt);

    // The launcher is still alive here, so the zero shows that its process is being ignored, not
    // that it has ended.
    EXPECT_EQ(workspace.runningApplicationCount(id), 0U)
        << "the launcher process is not the viewer";

    // Writes an instance record: a directory with the application's name in "info" and a process
    // id in "pid". Both streams are temporaries, closed at the end of their statements, so the
    // files are complete before the next count.
    const auto instance = [](const std::string& name, const std::string& application, pid_t pid) {
        const auto dir = ViewerInstall::runtime() / ".flatpak" / name;
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "info") << "[Application]\nname=" << application << "\nruntime=x\n";
        std::ofstream(dir / "pid") << pid << "\n";
    };
    // The process is alive, so only the differing application name can keep this record from
    // counting.
    instance("1", "org.ondrevo_test.Other", record->pid);
    EXPECT_EQ(workspace.runningApplicationCount(id), 0U) << "another application's instance";
    instance("2", "org.ondrevo_test.Sandboxed", record->pid);
    EXPECT_EQ(workspace.runningApplicationCount(id), 1U);
    // The test's own process serves as a second live instance, one that outlasts endViewer below.
    instance("3", "org.ondrevo_test.Sandboxed", getpid());
    EXPECT_EQ(workspace.runningApplicationCount(id), 2U);

    endViewer(program);
    // Records 2 and 3 both remain, but the process of record 2 is gone, which leaves one.
    EXPECT_EQ(workspace.runningApplicationCount(id), 1U) << "a record left by an ended instance";
    // Record 3 names this still running process and would otherwise go on counting as a viewer in
    // later tests.
    std::filesystem::remove_all(ViewerInstall::runtime() / ".flatpak");
}

// A viewer started outside Ondrevo counts however it was installed: the distribution
// package's program, a process from the snap's mounts, one an AppImage's runtime started
// from the mounted image of the application. Look-alikes do not. Every process of the user
// is scanned, so the AppImage rows use an application id of this test process alone: another
// test running at the same time then never sees them.
TEST(DesktopWorkspace, CountsRunningViewersOfEveryKindAndNoLookAlike)
{
    namespace fs = std::filesystem;
    const fs::path root = ViewerInstall::root();
    const std::string viewer = "com.moonlight-stream.Moonlight";
    const std::string image = "org.ondrevo-test.Image" + std::to_string(getpid());
    // Imitates a mounted image: a directory with a desktop entry at its top, whose file name tells
    // which application the image holds.
    const auto mount = [&](const std::string& name, const std::string& desktopId) {
        const fs::path dir = root / name;
        fs::create_directories(dir);
        std::ofstream(dir / desktopId) << "[Desktop Entry]\nType=Application\nName=X\n";
        return dir;
    };
    const fs::path own = mount("mount_ImageA1b2C3", desktopIdFor(image));
    const fs::path other = mount("mount_StreamD4e5F6", "org.example.Stream.desktop");
    // The variables a process started from an AppImage carries: the image file and the directory
    // it is mounted on.
    const auto started = [](const fs::path& file, const fs::path& dir) {
        return std::map<std::string, std::string>{{"APPIMAGE", file.string()},
                                                  {"APPDIR", dir.string()}};
    };
    struct Case {
        std::string kind;
        std::string identifier;
        fs::path program;
        std::map<std::string, std::string> environment;
        std::size_t expected;
    };
    // Each look-alike differs from a real viewer in one respect. "moonlight-companion" merely
    // begins with the name, and the other snap has a program of the right name under the wrong
    // snap directory. The other AppImage runs from its own mount, which holds a different desktop
    // entry. The browser has the right APPDIR but its program lies outside that directory.
    const Case cases[] = {
        {"distribution package", viewer, ViewerInstall::bin() / "moonlight", {}, 1},
        {"Snap", viewer, root / "snap" / "moonlight" / "1234" / "usr" / "bin" / "moonlight", {}, 1},
        {"a program named after it", viewer, ViewerInstall::bin() / "moonlight-companion", {}, 0},
        {"another snap", viewer, root / "snap" / "moonlight-tools" / "7" / "moonlight", {}, 0},
        {"AppImage", image, own / "usr" / "bin" / "viewer",
         started(root / "Image-1.0-x86_64.AppImage", own), 1},
        {"another AppImage", image, other / "usr" / "bin" / "viewer",
         started(root / "Stream-1.0-x86_64.AppImage", other), 0},
        {"a program that inherited the AppImage's variables", image,
         ViewerInstall::bin() / "browser", started(root / "Image-1.0-x86_64.AppImage", own), 0},
    };
    // The snap directory is passed in, so the rows can use a tree below the test's root.
    DesktopWorkspace workspace(root / "snap");
    for (const auto& c : cases) {
        // A program that the shared installation already provides is used as it is.
        if (!fs::exists(c.program)) {
            fixtures::stub(c.program);
        }
        QProcess process;
        // Starts from the test's own environment and adds to it, as a set containing just the
        // row's variables would take everything else from the program.
        auto variables = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : c.environment) {
            variables.insert(QString::fromStdString(name), QString::fromStdString(value));
        }
        process.setProgram(QString::fromStdString(c.program.string()));
        process.setProcessEnvironment(variables);
        ASSERT_TRUE(process.startDetached()) << c.kind;
        // Waiting for the record makes sure the count meets a program that is really running.
        ASSERT_TRUE(waitForRecord(c.program)) << c.kind;
        EXPECT_EQ(workspace.runningApplicationCount(c.identifier), c.expected) << c.kind;
        // Several rows share an identifier, so a process left from one row would falsify the count
        // of the next.
        endViewer(c.program);
        EXPECT_EQ(workspace.runningApplicationCount(c.identifier), 0U) << c.kind << " ended";
    }
}

TEST(DesktopWorkspace, AFailedStartReportsThePlatformsTextLater)
{
    DesktopWorkspace workspace;
    const auto location = workspace.urlForApplication("org.ondrevo-test.Broken");
    // The lookup succeeds, so the failure can only come from starting the program.
    ASSERT_TRUE(location);
    // Counting the calls, instead of setting a flag, also reveals a completion that runs twice.
    int calls = 0;
    std::optional<std::string> error;
    workspace.openApplication(*location, {"stream"}, [&](std::optional<std::string> given) {
        ++calls;
        error = std::move(given);
    });
    EXPECT_EQ(calls, 0) << "the completion never runs inside the call";
    ASSERT_TRUE(waitFor([&] { return calls > 0; }));
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(error);
    // Only the system's own text is looked for, so the wording around it may vary.
    EXPECT_NE(error->find("Exec format error"), std::string::npos) << *error;
}

} // namespace
} // namespace ondrevo
