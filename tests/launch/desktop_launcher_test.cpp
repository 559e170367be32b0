/*
 * Drives a launcher on fakes from the press to the report, and checks what reaches the two labels
 * and the recorded launches. A press without a target only writes the detail label; with one, the
 * viewer checks run at once, then Tailscale is asked. Its answer queues the rest on the main
 * queue: the viewer check again, the route, then the launch, whose completion queues the report.
 * Nothing queued runs until a test drains the queue, so the tests change state between those
 * steps. The last tests make the same journey through the app delegate, from a link to the command
 * line.
 */
#include "app/app_delegate.h"
#include "fakes/fake_controller.h"
#include "fakes/fake_label.h"
#include "fakes/fake_main_queue.h"
#include "fakes/fake_microphone.h"
#include "fakes/fake_microphone_access.h"
#include "fakes/fake_tailnet.h"
#include "fakes/fake_tailscale.h"
#include "fakes/fake_toolkit.h"
#include "fakes/fake_window.h"
#include "fakes/fake_workspace.h"
#include "launch/desktop_launcher.h"

#include <algorithm>
#include <cstddef>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace ondrevo {
namespace {

using fakes::FakeLabel;
using fakes::FakeMainQueue;
using fakes::FakeTailnet;
using fakes::FakeTailscale;
using fakes::FakeToolkit;
using fakes::FakeWindow;
using fakes::FakeWorkspace;

// These sentences are compared whole with the labels, so a change of wording in the launcher must
// be made here too. The first two are expected in the status label, the last in the detail label.
const std::string installText = "Install Moonlight from moonlight-stream.org, then try again.";
const std::string quitText = "Quit the current Moonlight viewer first, then open this desktop. "
                             "Your cloud apps stay running.";
const std::string noTargetText = "Select Open on Mac from your dashboard first.";

// The host goes in as it is, with no escaping, so a test can pass `%20`, `;` or a leading dash and
// have it stand in the link unchanged.
std::string link(const std::string& host)
{
    return "ondrevo://connect?host=" + host + "&bitrate=12&fps=60&dashboard=https://a.example";
}

// Goes through the real link parser, so the tests hold a connection as a press would. The host
// must be one the parser accepts, because the result is dereferenced.
Connection target(const std::string& host)
{
    auto connection = Connection::fromLink(link(host));
    EXPECT_TRUE(connection) << host;
    return *connection;
}

// Each test gets a fresh set of fakes. The launcher is declared last because it is built from the
// members above it, and members are constructed in the order they are declared.
class DesktopLauncherTest : public ::testing::Test {
protected:
    FakeWorkspace workspace;
    FakeMainQueue queue;
    FakeToolkit toolkit;
    FakeTailnet tailnet;
    FakeTailscale tailscale;
    FakeLabel detail{"detail"};
    FakeLabel status{"status"};
    FakeWindow window; // 1440 x 900 at 2 unless a test says otherwise
    bool microphoneLive = false;
    // Reads the member when called, not when the launcher is built, so a test can switch the
    // microphone between the press and the completion.
    DesktopLauncher launcher{workspace, queue, toolkit, tailnet, tailscale, detail, status, [this] {
                                 return microphoneLive;
                             }};

    // Carries a press to its end. The first drain runs what Tailscale's answer queued, which
    // starts the viewer; the completion then queues the report, and the second drain shows it.
    // Without the first drain there would be no launch to complete. A failed ASSERT here leaves
    // only this helper, not the test that called it.
    void completeLast(std::optional<std::string> error = std::nullopt)
    {
        queue.drain();
        ASSERT_FALSE(workspace.launches.empty());
        workspace.launches.back().completion(std::move(error));
        queue.drain();
    }

    // Counts writes rather than comparing colours, so even writing the same colour again would
    // fail.
    void expectNoColourWrites() const
    {
        EXPECT_EQ(detail.colorWrites, 0);
        EXPECT_EQ(status.colorWrites, 0);
    }
};

TEST_F(DesktopLauncherTest, WithoutTargetOnlyTheDetailChangesAndNothingIsAsked)
{
    launcher.open(std::nullopt, &window);

    EXPECT_EQ(detail.text, noTargetText);
    EXPECT_EQ(status.text, "status");
    EXPECT_EQ(status.textWrites, 0);
    // The target is checked before the workspace is touched: neither the lookup nor the running
    // query may happen without one.
    EXPECT_TRUE(workspace.lookups.empty());
    EXPECT_TRUE(workspace.runningQueries.empty());
    EXPECT_TRUE(workspace.launches.empty());
    expectNoColourWrites();
}

TEST_F(DesktopLauncherTest, ChecksStopAtTheFirstThatFails)
{
    struct Case {
        const char* name;
        bool installed;
        std::size_t running;
        // A reference to the strings at the top of the namespace, which outlive the table.
        const std::string& text;
        std::size_t runningQueries;
    };
    // The first row sets both faults at once: not installed, yet one running. Getting the install
    // sentence with no running query proves the order of the two checks. Three running viewers
    // must read the same as one.
    const Case cases[] = {
        {"missing, even with one listed as running", false, 1, installText, 0},
        {"one running", true, 1, quitText, 1},
        {"several running", true, 3, quitText, 1},
    };
    for (const auto& c : cases) {
        FakeWorkspace local;
        FakeLabel localDetail{"detail"};
        FakeLabel localStatus{"status"};
        if (!c.installed) {
            local.installed.reset();
        }
        local.running = c.running;
        DesktopLauncher(local, queue, toolkit, tailnet, tailscale, localDetail, localStatus, [] {
            return false;
        }).open(target("100.64.0.7"), &window);

        EXPECT_EQ(localStatus.text, c.text) << c.name;
        EXPECT_EQ(localDetail.textWrites, 0) << c.name;
        EXPECT_EQ(local.lookups, std::vector<std::string>{"com.moonlight-stream.Moonlight"})
            << c.name;
        EXPECT_EQ(local.runningQueries.size(), c.runningQueries) << c.name;
        EXPECT_TRUE(local.launches.empty()) << c.name;
        // These refusals are decided inside `open` itself. Had Tailscale been asked, the fake's
        // immediate answer would have left work in this queue.
        EXPECT_TRUE(queue.pending.empty()) << c.name;
    }
}

// The tailnet is asked last, once the viewer could start: its sentence never hides the
// viewer's own, and outside the tailnet no viewer starts.
TEST_F(DesktopLauncherTest, TailnetIsCheckedAfterTheViewerAndWithoutItNothingStarts)
{
    const std::string tailnetText =
        "Tailscale does not reach 100.64.0.7. Connect Tailscale, then try again.";
    struct Case {
        const char* name;
        bool installed;
        std::size_t running;
        bool tailnetUp;
        std::string text;
        bool tailnetAsked;
        std::size_t launches;
    };
    // In the first two rows the tailnet is down as well, so the viewer's sentence must win and the
    // route must not be asked. In the last row the status keeps its initial text, because the
    // launch is not completed.
    const Case cases[] = {
        {"viewer missing", false, 0, false, installText, false, 0},
        {"viewer running", true, 1, false, quitText, false, 0},
        {"no tailnet", true, 0, false, tailnetText, true, 0},
        {"the tailnet up", true, 0, true, "status", true, 1},
    };
    for (const auto& c : cases) {
        FakeWorkspace local;
        FakeTailnet localTailnet;
        FakeLabel localDetail{"detail"};
        FakeLabel localStatus{"status"};
        if (!c.installed) {
            local.installed.reset();
        }
        local.running = c.running;
        localTailnet.up = c.tailnetUp;
        // This launcher is a temporary, gone before the drain below. The work it queued must
        // therefore run without it, while the local fakes and labels have to live until that drain
        // is over.
        DesktopLauncher(local, queue, toolkit, localTailnet, tailscale, localDetail, localStatus,
                        [] { return false; })
            .open(target("100.64.0.7"), &window);
        queue.drain();

        EXPECT_EQ(localStatus.text, c.text) << c.name;
        EXPECT_EQ(localDetail.textWrites, 0) << c.name;
        EXPECT_EQ(localTailnet.asked, c.tailnetAsked ? std::vector<std::string>{"100.64.0.7"}
                                                     : std::vector<std::string>{})
            << c.name;
        EXPECT_EQ(local.launches.size(), c.launches) << c.name;
        EXPECT_EQ(localStatus.colorWrites, 0) << c.name;
    }
}

// Tailscale's reason comes first; without one, or without an answer, the kernel's route
// still decides, so a peer online whose route leaves by another interface is still refused.
TEST_F(DesktopLauncherTest, TailscalesReasonComesBeforeTheRouteWhichStaysTheGuard)
{
    using Backend = TailscaleStatus::Backend;
    const std::string routeText =
        "Tailscale does not reach 100.64.0.7. Connect Tailscale, then try again.";
    // The two answers differ only in the flag after the peer's address.
    const TailscaleStatus online{Backend::running, true, {{{"100.64.0.7"}, true, false, {}}}};
    const TailscaleStatus offline{Backend::running, true, {{{"100.64.0.7"}, false, false, {}}}};
    struct Case {
        const char* name;
        std::optional<TailscaleStatus> answer;
        bool routeUp;
        std::string text;
        bool routeAsked;
        std::size_t launches;
    };
    // The first two rows have the route up, so only Tailscale's reason can refuse them, and the
    // route is not even asked. In the third the peer is online but the route is down, and that
    // alone stops the launch.
    const Case cases[] = {
        {"peer offline", offline, true, "100.64.0.7 is offline on your tailnet.", false, 0},
        {"logged out", TailscaleStatus{Backend::needsLogin, true, {}}, true,
         "Tailscale is logged out. Log in to Tailscale, then try again.", false, 0},
        {"peer online, the route elsewhere", online, false, routeText, true, 0},
        {"peer online", online, true, "status", true, 1},
        {"no answer, no route", std::nullopt, false, routeText, true, 0},
        {"no answer, the route through the tailnet", std::nullopt, true, "status", true, 1},
    };
    for (const auto& c : cases) {
        FakeWorkspace local;
        FakeTailnet localTailnet;
        FakeTailscale localTailscale;
        FakeLabel localStatus{"status"};
        localTailnet.up = c.routeUp;
        localTailscale.status = c.answer;
        DesktopLauncher(local, queue, toolkit, localTailnet, localTailscale, detail, localStatus,
                        [] { return false; })
            .open(target("100.64.0.7"), &window);
        queue.drain();

        // Tailscale is asked once for the press, whether or not it has an answer to give.
        EXPECT_EQ(localTailscale.asked, 1) << c.name;
        EXPECT_EQ(localStatus.text, c.text) << c.name;
        EXPECT_EQ(localTailnet.asked.size(), c.routeAsked ? 1U : 0U) << c.name;
        EXPECT_EQ(local.launches.size(), c.launches) << c.name;
    }
}

// tailscaled answers on a thread of its own, later: until then nothing is shown or
// started, and the main thread is not held.
TEST_F(DesktopLauncherTest, TheAnswerIsAwaitedOffTheMainThread)
{
    // From here the fake keeps the question instead of answering inside `open`, so the test
    // chooses both the moment and the thread of the answer.
    tailscale.holding = true;
    launcher.open(target("100.64.0.7"), &window);
    queue.drain();
    EXPECT_EQ(status.textWrites, 0);
    EXPECT_TRUE(workspace.launches.empty());
    EXPECT_TRUE(tailnet.asked.empty());

    ASSERT_EQ(tailscale.held.size(), 1U);
    std::thread answering([this] { tailscale.held[0](std::nullopt); });
    // The fake queue has no lock, so the answering thread must be finished before this one looks
    // at the queue or drains it.
    answering.join();
    EXPECT_TRUE(workspace.launches.empty()) << "only queued";
    queue.drain();
    EXPECT_EQ(workspace.launches.size(), 1U);
}

// Two presses while tailscaled is slow: the first answer starts the viewer, the second finds
// it running.
TEST_F(DesktopLauncherTest, APressWhileTailscaledIsAskedStartsNoSecondViewer)
{
    tailscale.holding = true;
    launcher.open(target("100.64.0.7"), &window);
    launcher.open(target("100.64.0.7"), &window);
    // Both presses get as far as asking, since no viewer was running at either of them.
    ASSERT_EQ(tailscale.held.size(), 2U);
    tailscale.held[0](std::nullopt);
    queue.drain();
    ASSERT_EQ(workspace.launches.size(), 1U);
    // The launch above is only recorded, so the test sets the running count itself. The second
    // answer must query it again; relying on the check made at the press would start another
    // viewer.
    workspace.running = 1;
    tailscale.held[1](std::nullopt);
    queue.drain();
    EXPECT_EQ(workspace.launches.size(), 1U);
    EXPECT_EQ(status.text, quitText);
}

TEST_F(DesktopLauncherTest, LaunchesTheViewerAndReportsOnlyOnTheMainQueue)
{
    // A location whose program needs words of its own in front of the viewer's arguments.
    workspace.installed =
        ApplicationLocation{"/usr/bin/flatpak", {"run", "com.moonlight_stream.Moonlight"}};
    launcher.open(target("100.64.0.7"), &window);
    queue.drain();

    ASSERT_EQ(workspace.launches.size(), 1U);
    EXPECT_EQ(workspace.runningQueries,
              std::vector<std::string>(2, "com.moonlight-stream.Moonlight"))
        << "at the press, and again once tailscaled has answered";
    // Those leading words stay with the application and are not mixed into the arguments.
    // Otherwise the host would not be at index 1, nor would the count be 18.
    EXPECT_EQ(workspace.launches[0].application, *workspace.installed);
    const auto& arguments = workspace.launches[0].arguments;
    ASSERT_EQ(arguments.size(), 18U);
    EXPECT_EQ(arguments[1], "100.64.0.7");
    // The size is in pixels: 1440 x 2 by 900 x 2.
    EXPECT_EQ(arguments[4], "2880x1800");
    EXPECT_EQ(status.textWrites, 0) << "nothing is written before the launch completes";

    // The platform may complete on a thread of its own; that only queues the report.
    std::thread platform([this] { workspace.launches[0].completion(std::nullopt); });
    // Joined before the queue is read, as the fake is not made for two threads at once.
    platform.join();
    EXPECT_EQ(status.textWrites, 0);
    ASSERT_EQ(queue.pending.size(), 1U);

    queue.drain();
    EXPECT_EQ(status.text, "Desktop opened at 2880\u00D71800. Microphone is off.");
    EXPECT_EQ(detail.textWrites, 0);
    expectNoColourWrites();
}

TEST_F(DesktopLauncherTest, UsesTheWindowsScreenElseTheMainScreen)
{
    struct Case {
        const char* name;
        bool withWindow;
        std::optional<Screen> windowScreen;
        std::optional<Screen> mainScreen;
        std::optional<std::string> resolution;
    };
    // Size is points times scale with the fraction dropped: 1366 x 1.1 = 1502.6 gives 1502, and
    // 768 x 1.1 = 844.8 gives 844. In the last row the product overflows to infinity; the launcher
    // must then start nothing, and must not fall back to the main screen although that one is
    // usable.
    const Case cases[] = {
        {"window's screen", true, Screen{512, 320, 1.5}, Screen{1920, 1080, 1}, "768x480"},
        {"window on no screen", true, std::nullopt, Screen{1920, 1080, 1.25}, "2400x1350"},
        {"no window yet", false, std::nullopt, Screen{1366, 768, 1.1}, "1502x844"},
        {"no screen at all", true, std::nullopt, std::nullopt, std::nullopt},
        {"a screen with no pixel count", true, Screen{1e300, 1e300, 1e300}, Screen{1920, 1080, 1},
         std::nullopt},
    };
    for (const auto& c : cases) {
        FakeWorkspace local;
        window.onScreen = c.windowScreen;
        toolkit.primary = c.mainScreen;
        DesktopLauncher(local, queue, toolkit, tailnet, tailscale, detail, status, [] {
            return false;
        }).open(target("100.64.0.7"), c.withWindow ? &window : nullptr);
        queue.drain();
        if (!c.resolution) {
            EXPECT_TRUE(local.launches.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(local.launches.size(), 1U) << c.name;
        EXPECT_EQ(local.launches[0].arguments[4], *c.resolution) << c.name;
    }
    // The labels are shared by all the rows, so this covers the whole loop: a press without a
    // usable size is dropped silently, and the launches are never completed, so none is reported.
    EXPECT_EQ(status.textWrites, 0);
    EXPECT_EQ(detail.textWrites, 0);
}

TEST_F(DesktopLauncherTest, ALaunchErrorShowsOnlyThePlatformsText)
{
    // Live on purpose: a microphone phrase added to the error would show up in the comparison
    // below.
    microphoneLive = true;
    launcher.open(target("100.64.0.7"), &window);
    completeLast("execv: No such file or directory");

    EXPECT_EQ(status.text, "execv: No such file or directory");
    EXPECT_EQ(detail.textWrites, 0);
    expectNoColourWrites();
}

// The size and host are those of the press; the microphone phrase follows the state when
// the launch completes.
TEST_F(DesktopLauncherTest, ReportsPressTimeSizeAndHostWithCompletionTimeMicrophone)
{
    std::optional<Connection> current = target("100.64.0.7");
    window.onScreen = Screen{512, 320, 1.5};
    microphoneLive = false;
    launcher.open(current, &window);

    // All three change before the queued answer has run, so `open` itself must have taken the size
    // and host. The report still says 512 x 1.5 = 768 by 320 x 1.5 = 480, and names the first
    // host.
    current = target("100.100.1.2");
    window.onScreen = Screen{1920, 1080, 1};
    microphoneLive = true;
    completeLast();
    EXPECT_EQ(status.text,
              "Desktop opened at 768\u00D7480. \u25CF Microphone is live to 100.64.0.7");

    // The same the other way round: live at the press, off at the completion. The new host and
    // screen now count, since this is a new press.
    launcher.open(current, &window);
    microphoneLive = false;
    completeLast();
    EXPECT_EQ(status.text, "Desktop opened at 1920\u00D71080. Microphone is off.");
    expectNoColourWrites();
}

// The controller makes a launcher for each press; the completion must not need it.
class OpenDesktopTest : public ::testing::Test, protected fakes::FakeController {
protected:
    // The base with the fakes is built first, so the delegate already exists here.
    OpenDesktopTest() { delegate->applicationDidFinishLaunching(); }
};

TEST_F(OpenDesktopTest, PressWithoutLinkAsksForOneAndAPressAfterALinkLaunches)
{
    delegate->openDesktop();
    EXPECT_EQ(detail().text, noTargetText);
    EXPECT_TRUE(workspace->lookups.empty());

    // A link only sets the target; the launch needs the press that follows.
    delegate->application({link("100.64.0.7")});
    delegate->openDesktop();
    mainQueue->drain();
    ASSERT_EQ(workspace->launches.size(), 1U);
    toolkit->window->onScreen = std::nullopt; // a move after the press changes nothing
    workspace->launches[0].completion(std::nullopt);
    mainQueue->drain();
    EXPECT_EQ(status().text, "Desktop opened at 2880\u00D71800. Microphone is off.");
}

// Whether `text` is exactly `runs` runs of ASCII digits, each at most `longest` long, joined
// by `separator`. (Not <regex>: GCC 12 warns inside it when optimising.)
bool digitRuns(const std::string& text, char separator, std::size_t runs,
               std::size_t longest = std::string::npos)
{
    std::size_t found = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        const std::size_t length = end - start;
        // An empty run covers an empty text and a leading, doubled or trailing separator: in "1."
        // the second run starts at 2, the end of the text, and has length 0.
        if (length == 0 || length > longest) {
            return false;
        }
        for (std::size_t i = start; i < end; ++i) {
            if (text[i] < '0' || text[i] > '9') {
                return false;
            }
        }
        ++found;
        if (end == text.size()) {
            return found == runs;
        }
        // Never past the end of the text, because `end` was a separator's position.
        start = end + 1;
    }
}

// Whatever a link carries, the viewer gets the fixed options and the validated values in
// their plain forms; nothing from the link becomes an option or a shell word of its own.
TEST_F(OpenDesktopTest, HostileLinksNeverShapeTheCommandLine)
{
    // The first seven spoil the host, with `%20` and `%0A` as an escaped space and newline. The
    // last three keep a good host and spoil the bitrate or the frame rate.
    const std::string hostile[] = {
        link("--help"),
        link("100.64.0.1%20--display-mode%20windowed"),
        link("100.64.0.1;touch%20/tmp/x"),
        link("$(id)"),
        link("100.64.0.1%0A--packet-size"),
        link("-100.64.0.1"),
        link("100.64.0.1.--fullscreen"),
        "ondrevo://connect?host=100.64.0.1&bitrate=12%20--fps&fps=60&dashboard=https://a.example",
        "ondrevo://connect?host=100.64.0.1&bitrate=12&fps=60%20-x&dashboard=https://a.example",
        "ondrevo://connect?host=100.64.0.1&bitrate=-12&fps=60&dashboard=https://a.example",
    };
    // A refused link keeps the earlier target, so every press below launches something.
    delegate->application({link("100.64.0.2")});
    for (const auto& text : hostile) {
        // Cleared so that the count and index 0 below belong to this link alone.
        workspace->launches.clear();
        delegate->application({text});
        delegate->openDesktop();
        mainQueue->drain();
        ASSERT_EQ(workspace->launches.size(), 1U) << text;
        const auto& arguments = workspace->launches[0].arguments;
        // The count is the same for every link, so a word slipped in as an extra argument would be
        // noticed here.
        ASSERT_EQ(arguments.size(), 18U) << text;
        // Checks the shape only: four runs of one to three digits, with no upper bound of 255.
        EXPECT_TRUE(digitRuns(arguments[1], '.', 4, 3)) << text << ": " << arguments[1];
        EXPECT_TRUE(digitRuns(arguments[4], 'x', 2)) << text;
        // With one run expected, the separator is just one more character that is refused: "12x"
        // would fail as surely as "12 --fps".
        EXPECT_TRUE(digitRuns(arguments[6], 'x', 1)) << text;
        EXPECT_TRUE(digitRuns(arguments[8], 'x', 1)) << text;
    }
}

} // namespace
} // namespace ondrevo
