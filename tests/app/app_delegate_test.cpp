/*
 * Drives the controller through its application callbacks (launch, delivered links, a later launch
 * handed over, termination) and checks the label texts, the target, the window raises and the
 * stream stops that the fakes record. Each controller starts unlaunched, so a test that needs the
 * window or the microphone button calls applicationDidFinishLaunching first; until then both are
 * null, while the two labels already exist. The fakes' counters run on for a controller's whole
 * life, so a check compares either a total since construction or a difference between two
 * readings.
 */
#include "fakes/fake_controller.h"

#include <gtest/gtest.h>

namespace ondrevo {
namespace {

using fakes::FakeLabel;

const std::string firstLink =
    "ondrevo://connect?host=100.64.0.1&bitrate=12&fps=60&dashboard=https://10.0.0.5/home";
const std::string secondLink =
    "ondrevo://connect?host=100.64.0.9&bitrate=20&fps=30&dashboard=https://dash.example:8443/x";
// The summary names only the dashboard's host: the path /home of the first link is left out here,
// and the second summary drops both the port 8443 and the path /x.
const std::string firstSummary =
    "Computer: 100.64.0.1 \u00B7 12 Mbps \u00B7 60 fps\nDashboard: 10.0.0.5";
const std::string secondSummary =
    "Computer: 100.64.0.9 \u00B7 20 Mbps \u00B7 30 fps\nDashboard: dash.example";
const std::string invalid = "This connection link is invalid.";

using Controller = fakes::FakeController;

// Never launches, so it pins what holds before any window exists. The dashboard checks ask only
// for https, some host and an empty path, which leaves the host itself free to change without
// breaking the test.
TEST(AppDelegate, StartsWithTheInitialTextsAndNoTarget)
{
    Controller c;
    // An assertion rather than an expectation: the checks below read both labels, so a wrong count
    // has to end the test here.
    ASSERT_EQ(c.toolkit->labels.size(), 2u);
    EXPECT_EQ(c.detail().text, "Open your Ondrevo dashboard, then choose Open on Mac.");
    EXPECT_EQ(c.status().text, "Microphone is off.");
    EXPECT_EQ(c.status().color, LabelColor::label);
    EXPECT_FALSE(c.delegate->target());
    EXPECT_EQ(c.delegate->window(), nullptr);
    EXPECT_EQ(c.delegate->mic(), nullptr);
    EXPECT_EQ(c.delegate->defaultDashboard().scheme(), "https");
    EXPECT_FALSE(c.delegate->defaultDashboard().encoded_host().empty());
    EXPECT_TRUE(c.delegate->defaultDashboard().path().empty());
    EXPECT_TRUE(c.delegate->applicationShouldTerminateAfterLastWindowClosed());
}

// The off state is written whether or not a stream or a button exists.
TEST(AppDelegate, StopMicrophoneResetsWithAndWithoutStreamAndButton)
{
    // Text and colour are set to values that the off state does not have, so the checks pass only
    // if stopMicrophone writes both.
    Controller c;
    c.status().text = "something else";
    c.status().color = LabelColor::systemRed;
    c.delegate->stopMicrophone();
    EXPECT_EQ(c.status().text, "Microphone is off.");
    EXPECT_EQ(c.status().color, LabelColor::label);
    EXPECT_EQ(c.microphones.stops, 0);

    c.delegate->applicationDidFinishLaunching();
    // No stream was started, so the button's title is changed by hand to give the reset something
    // to undo.
    c.toolkit->mic->title = "Turn microphone off";
    c.delegate->stopMicrophone();
    EXPECT_EQ(c.toolkit->mic->title, "Turn microphone on");
}

// The link comes before the launch here: it already activates the application and fills the detail
// label, though there is no window to raise yet.
TEST(AppDelegate, LaunchKeepsTheWindowAndButtonAndTheLabelsTheyShow)
{
    Controller c;
    c.delegate->application({firstLink});
    EXPECT_EQ(c.toolkit->activations, 1);
    c.delegate->applicationDidFinishLaunching();
    EXPECT_EQ(c.delegate->window(), c.toolkit->window);
    EXPECT_EQ(c.delegate->mic(), c.toolkit->mic);
    // The label that got the summary before the window existed is the one the window shows.
    EXPECT_EQ(c.detail().text, firstSummary);
    // Compares addresses, not texts: a second label holding a copy of the summary would fail.
    EXPECT_EQ(&c.delegate->detail(), &c.detail());
}

TEST(AppDelegate, LinkIntake)
{
    struct Step {
        // One delivery and the state expected after it. An empty targetHost means no target at
        // all, and raises covers both the window raise and the activation, which go together once
        // the window exists.
        std::vector<std::string> links;
        std::string detail;
        std::optional<std::string> targetHost;
        bool raises;
    };
    // The first link of a delivery decides alone: "nope" followed by a valid link is rejected as a
    // whole, and of two valid links the second is ignored. An invalid delivery changes the detail
    // text but not a target adopted earlier.
    const struct {
        const char* name;
        std::vector<Step> steps;
    } scenarios[] = {
        {"empty list", {{{}, invalid, std::nullopt, false}}},
        {"first invalid, second valid", {{{"nope", firstLink}, invalid, std::nullopt, false}}},
        {"two valid adopt the first",
         {{{firstLink, secondLink}, firstSummary, "100.64.0.1", true}}},
        {"invalid after valid keeps the target",
         {{{firstLink}, firstSummary, "100.64.0.1", true},
          {{"ondrevo://connect?host=1.2.3.4"}, invalid, "100.64.0.1", false}}},
        {"a later valid link replaces",
         {{{firstLink}, firstSummary, "100.64.0.1", true},
          {{secondLink}, secondSummary, "100.64.0.9", true}}},
    };
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        // A new controller for each scenario, but one for all of its steps, so that a later step
        // sees the target the earlier one left.
        Controller c;
        c.delegate->applicationDidFinishLaunching();
        for (const auto& step : scenario.steps) {
            const int raisedBefore = c.toolkit->window->raised;
            const int activatedBefore = c.toolkit->activations;
            c.delegate->application(step.links);
            EXPECT_EQ(c.detail().text, step.detail);
            // Must stop the test on a mismatch, because the host check below dereferences the
            // target.
            ASSERT_EQ(c.delegate->target().has_value(), step.targetHost.has_value());
            if (step.targetHost) {
                EXPECT_EQ(c.delegate->target()->host(), *step.targetHost);
            }
            EXPECT_EQ(c.toolkit->window->raised - raisedBefore, step.raises ? 1 : 0);
            EXPECT_EQ(c.toolkit->activations - activatedBefore, step.raises ? 1 : 0);
        }
    }
}

// The token that came with a link serves that link's activation once; an invalid link's
// token serves nothing, and no later activation reuses an earlier token.
TEST(AppDelegate, ALaunchTokenGoesOnlyToTheActivationItsValidLinkBrings)
{
    Controller c;
    c.delegate->applicationDidFinishLaunching();
    c.delegate->application({firstLink}, "token-1");
    c.delegate->application({"nope"}, "token-2");
    c.delegate->application({secondLink});
    // Three deliveries leave two entries: "token-1" for the first link, nothing for "nope", and an
    // empty token for the second link, which shows that neither earlier token was kept.
    EXPECT_EQ(c.toolkit->activationTokens, (std::vector<std::string>{"token-1", ""}));
}

// A later launch of the program: its links are taken as delivered links are, with its token;
// one without links brings the window to the front with its token and leaves the texts and
// the target alone, and before the window exists it only activates.
TEST(AppDelegate, ALaterLaunchHandsOverItsLinksOrOnlyRaisesTheWindow)
{
    Controller c;
    c.delegate->applicationHandedOver({}, "early");
    EXPECT_EQ(c.toolkit->activationTokens, (std::vector<std::string>{"early"}));
    EXPECT_FALSE(c.delegate->target());

    c.delegate->applicationDidFinishLaunching();
    c.delegate->applicationHandedOver({firstLink}, "with-link");
    EXPECT_EQ(c.detail().text, firstSummary);
    // The count is 1, not 2: the hand-over before the launch activated the application but had no
    // window to raise.
    EXPECT_EQ(c.toolkit->window->raised, 1);

    // A marker the controller would not write itself, so any write to the status during the
    // hand-over without links shows up.
    c.status().text = "unchanged";
    c.delegate->applicationHandedOver({}, "without-link");
    EXPECT_EQ(c.toolkit->window->raised, 2);
    EXPECT_EQ(c.detail().text, firstSummary);
    EXPECT_EQ(c.status().text, "unchanged");
    ASSERT_TRUE(c.delegate->target());
    EXPECT_EQ(c.delegate->target()->host(), "100.64.0.1");

    c.delegate->applicationHandedOver({"nope"}, "invalid");
    EXPECT_EQ(c.detail().text, invalid);
    EXPECT_EQ(c.toolkit->window->raised, 2);
    // "invalid" is absent: a hand-over whose link is rejected neither raises the window nor
    // activates the application.
    EXPECT_EQ(c.toolkit->activationTokens,
              (std::vector<std::string>{"early", "with-link", "without-link"}));
}

// A new valid link, the same one included, always ends a running stream before it is
// adopted; an invalid one leaves the stream running.
TEST(AppDelegate, LinksAndTheRunningStream)
{
    Controller c;
    c.delegate->applicationDidFinishLaunching();
    c.delegate->application({firstLink});
    c.pressAndGrant();
    ASSERT_TRUE(c.delegate->isMicrophoneLive());

    // Has a host but no bitrate, frame rate or dashboard, so it is rejected. Its host differs from
    // the stream's, which shows that a rejected link has no effect on the stream whatever host it
    // names.
    c.delegate->application({"ondrevo://connect?host=100.64.0.9"});
    EXPECT_TRUE(c.delegate->isMicrophoneLive());
    EXPECT_EQ(c.microphones.stops, 0);
    EXPECT_EQ(c.toolkit->mic->title, "Turn microphone off");

    // The same link as the running stream's: the stop count still goes from 0 to 1, so the
    // controller does not skip the stop when nothing in the link has changed.
    c.delegate->application({firstLink});
    EXPECT_FALSE(c.delegate->isMicrophoneLive());
    EXPECT_EQ(c.microphones.stops, 1);
    EXPECT_EQ(c.toolkit->mic->title, "Turn microphone on");
    EXPECT_EQ(c.status().text, "Microphone is off.");
    EXPECT_EQ(c.status().color, LabelColor::label);
    EXPECT_EQ(c.detail().text, firstSummary);
}

TEST(AppDelegate, TerminationStopsTheStreamAndShowsTheOffState)
{
    Controller c;
    c.delegate->applicationDidFinishLaunching();
    c.delegate->application({firstLink});
    c.pressAndGrant();
    // Makes sure the stream is shown live first; otherwise the off state checked after termination
    // could simply be the initial one.
    ASSERT_EQ(c.status().color, LabelColor::systemRed);

    c.delegate->applicationWillTerminate();
    EXPECT_EQ(c.microphones.stops, 1);
    EXPECT_FALSE(c.delegate->isMicrophoneLive());
    EXPECT_EQ(c.status().text, "Microphone is off.");
    EXPECT_EQ(c.status().color, LabelColor::label);
    EXPECT_EQ(c.toolkit->mic->title, "Turn microphone on");
}

} // namespace
} // namespace ondrevo
