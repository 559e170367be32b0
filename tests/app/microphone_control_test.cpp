/*
 * Follows the microphone button from the press through the access question to the stream's start,
 * stop or failure. A press only records a request in the fake access object; the answer travels
 * over the fake main queue and takes effect when that is drained, so a test can put a new link or
 * a second press between question and answer. The outcome is read from the status label, the
 * button's title and the fake microphones' counts of streams made, started and stopped.
 */
#include "fakes/fake_controller.h"

#include <gtest/gtest.h>

namespace ondrevo {
namespace {

using fakes::FakeLabel;

const std::string link =
    "ondrevo://connect?host=100.64.0.1&bitrate=12&fps=60&dashboard=https://10.0.0.5/home";
// Differs from the first link in bitrate, frame rate and dashboard but not in host, while the next
// link differs in host alone. Together they separate the one field that matters to a pending
// answer from those that do not.
const std::string sameHostOtherSettings =
    "ondrevo://connect?host=100.64.0.1&bitrate=50&fps=120&dashboard=https://dash.example/";
const std::string otherHost =
    "ondrevo://connect?host=100.64.0.9&bitrate=12&fps=60&dashboard=https://10.0.0.5/home";
const std::string live = "\u25CF Microphone is live to 100.64.0.1";
const std::string refused = "Allow microphone access in System Settings \u2192 Privacy & Security.";

// A launched controller on fakes, with a target unless told otherwise.
struct Controller : fakes::FakeController {
    // Launches before delivering the link, so the button that title() dereferences exists in every
    // test, with or without a target.
    explicit Controller(bool withTarget = true)
    {
        delegate->applicationDidFinishLaunching();
        if (withTarget) {
            delegate->application({link});
        }
    }

    const std::string& title() const { return toolkit->mic->title; }
};

TEST(ToggleMicrophone, WithoutTargetAsksNothingAndChangesNothing)
{
    Controller c(false);
    // Counting writes also catches a label or title rewritten with the value it already had, which
    // comparing texts would miss.
    const int writes = c.status().textWrites + c.status().colorWrites + c.toolkit->mic->titleWrites;
    c.toolkit->actions.toggleMicrophone();
    // Runs whatever the press may have queued, so that delayed work cannot escape the checks
    // below.
    c.mainQueue->drain();
    EXPECT_TRUE(c.access->requests.empty());
    EXPECT_EQ(c.status().textWrites + c.status().colorWrites + c.toolkit->mic->titleWrites, writes);
    EXPECT_EQ(c.microphones.made, 0);
}

// Granted access starts a stream to the target's host, shown live in red; the next press
// stops it at once without asking again.
TEST(ToggleMicrophone, GrantedStartsLiveAndNextPressStops)
{
    Controller c;
    c.toolkit->actions.toggleMicrophone();
    ASSERT_EQ(c.access->requests.size(), 1u);
    EXPECT_EQ(c.microphones.made, 0);

    // Calls the recorded completion directly, without draining, to expose the state between the
    // answer and its arrival on the main queue.
    c.access->requests[0](true);
    EXPECT_EQ(c.microphones.made, 0); // the answer only comes back to the main queue
    EXPECT_EQ(c.status().text, "Microphone is off.");
    c.mainQueue->drain();

    EXPECT_EQ(c.microphones.startedHosts, std::vector<std::string>{"100.64.0.1"});
    EXPECT_TRUE(c.delegate->isMicrophoneLive());
    EXPECT_EQ(c.title(), "Turn microphone off");
    EXPECT_EQ(c.status().text, live);
    EXPECT_EQ(c.status().color, LabelColor::systemRed);

    c.toolkit->actions.toggleMicrophone();
    EXPECT_EQ(c.access->requests.size(), 1u);
    EXPECT_EQ(c.microphones.stops, 1);
    EXPECT_FALSE(c.delegate->isMicrophoneLive());
    EXPECT_EQ(c.title(), "Turn microphone on");
    EXPECT_EQ(c.status().text, "Microphone is off.");
    EXPECT_EQ(c.status().color, LabelColor::label);
}

TEST(ToggleMicrophone, RefusalChangesOnlyTheStatusText)
{
    Controller c;
    // Red is not the off state's colour, so a refusal that reset the colour along with the text
    // would fail.
    c.status().color = LabelColor::systemRed; // whatever it was stays
    c.toolkit->actions.toggleMicrophone();
    const int titles = c.toolkit->mic->titleWrites;
    c.answer(0, false);
    EXPECT_EQ(c.status().text, refused);
    EXPECT_EQ(c.status().color, LabelColor::systemRed);
    EXPECT_EQ(c.toolkit->mic->titleWrites, titles);
    EXPECT_EQ(c.microphones.made, 0);

    // The next press asks again.
    c.pressAndGrant();
    EXPECT_TRUE(c.delegate->isMicrophoneLive());
}

// A link that arrives while the question is open decides by its host alone.
TEST(ToggleMicrophone, AnswerAfterANewLinkStartsOnlyForTheSameHost)
{
    {
        Controller c;
        c.toolkit->actions.toggleMicrophone();
        c.delegate->application({otherHost});
        const auto text = c.status().text;
        const int writes = c.status().textWrites + c.status().colorWrites;
        c.answer(0, true);
        EXPECT_EQ(c.microphones.made, 0);
        EXPECT_EQ(c.status().text, text);
        EXPECT_EQ(c.status().textWrites + c.status().colorWrites, writes);
        EXPECT_EQ(c.title(), "Turn microphone on");
    }
    {
        Controller c;
        c.toolkit->actions.toggleMicrophone();
        c.delegate->application({sameHostOtherSettings});
        c.answer(0, true);
        EXPECT_EQ(c.microphones.startedHosts, std::vector<std::string>{"100.64.0.1"});
        EXPECT_EQ(c.status().text, live);
    }
}

TEST(ToggleMicrophone, TwoPressesBeforeTheAnswerStartOneStream)
{
    Controller c;
    c.toolkit->actions.toggleMicrophone();
    c.toolkit->actions.toggleMicrophone();
    // A press while a question is open asks again instead of being swallowed, so both answers
    // arrive and the second one has to cope with a stream that is already live.
    ASSERT_EQ(c.access->requests.size(), 2u);
    c.answer(0, true);
    c.answer(1, true);
    EXPECT_EQ(c.microphones.made, 1);
    EXPECT_EQ(c.microphones.startedHosts.size(), 1u);
    // Zero stops shows that the second answer leaves the live stream alone rather than toggling it
    // off or replacing it.
    EXPECT_EQ(c.microphones.stops, 0);
    EXPECT_EQ(c.status().text, live);
}

// A start that throws shows its sentence and keeps nothing; a second answer still pending
// then tries once more with a new stream.
TEST(ToggleMicrophone, StartThatThrowsShowsItsSentence)
{
    Controller c;
    c.toolkit->actions.toggleMicrophone();
    c.toolkit->actions.toggleMicrophone();
    c.microphones.failNextStart = "No microphone is available.";
    c.answer(0, true);
    EXPECT_EQ(c.status().text, "No microphone is available.");
    EXPECT_EQ(c.status().color, LabelColor::label);
    EXPECT_EQ(c.title(), "Turn microphone on");
    EXPECT_FALSE(c.delegate->isMicrophoneLive());
    // A stream that failed to start is dropped without being stopped.
    EXPECT_EQ(c.microphones.stops, 0);

    c.answer(1, true);
    // The count includes the failed stream: one for the first answer and one for the second, which
    // starts normally.
    EXPECT_EQ(c.microphones.made, 2);
    EXPECT_TRUE(c.delegate->isMicrophoneLive());
    EXPECT_EQ(c.status().text, live);
}

TEST(ToggleMicrophone, FailureWhileLiveStopsAndSaysWhy)
{
    Controller c;
    c.pressAndGrant();
    // Calling an empty std::function would throw, so the test ends here if the stream was given no
    // failure callback.
    ASSERT_TRUE(c.microphones.lastOnFailure);
    // No drain follows, so the stop and the new texts must be in place when the callback returns.
    // The reason passed in ends up after the fixed words of the status sentence.
    c.microphones.lastOnFailure("Network unreachable");
    EXPECT_EQ(c.microphones.stops, 1);
    EXPECT_FALSE(c.delegate->isMicrophoneLive());
    EXPECT_EQ(c.title(), "Turn microphone on");
    EXPECT_EQ(c.status().text, "Microphone connection failed: Network unreachable");
    EXPECT_EQ(c.status().color, LabelColor::label);
}

} // namespace
} // namespace ondrevo
