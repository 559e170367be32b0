/*
 * Checks that TailnetMicrophone asks the tailnet about a host before it starts the wrapped
 * microphone: a refusal throws and leaves the microphone unstarted, while consent passes start,
 * failure text and stop through.
 */
#include "audio/tailnet_microphone.h"
#include "fakes/fake_microphone.h"
#include "fakes/fake_tailnet.h"
#include "platform/error.h"

#include <gtest/gtest.h>
#include <memory>

namespace ondrevo {
namespace {

// log comes before microphone so that it is destroyed after the fake that writes to it.
struct Made {
    fakes::MicrophoneLog log;
    fakes::FakeTailnet* tailnet = nullptr;
    std::unique_ptr<TailnetMicrophone> microphone;

    explicit Made(bool up)
    {
        auto fake = std::make_unique<fakes::FakeTailnet>();
        fake->up = up;
        // Taken before the move empties fake; the pointer stays valid while microphone owns the
        // object.
        tailnet = fake.get();
        microphone = std::make_unique<TailnetMicrophone>(std::move(fake),
                                                         std::make_unique<fakes::FakeMicrophone>(log));
    }
};

TEST(TailnetMicrophone, OutsideTheTailnetThrowsTheSentenceBeforeTheStreamStarts)
{
    Made made(false);
    try {
        made.microphone->start("100.64.0.5", [](const std::string&) {});
        FAIL() << "started outside the tailnet";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(),
                     "Tailscale does not reach 100.64.0.5. Connect Tailscale, then try again.");
    }
    EXPECT_TRUE(made.log.startedHosts.empty());
    EXPECT_EQ(made.tailnet->asked, std::vector<std::string>{"100.64.0.5"});
}

TEST(TailnetMicrophone, ThroughTheTailnetStartsAndStopsTheStream)
{
    Made made(true);
    std::string failure;
    made.microphone->start("100.64.0.5", [&](const std::string& text) { failure = text; });
    EXPECT_EQ(made.log.startedHosts, std::vector<std::string>{"100.64.0.5"});
    // Plays a failure of the running stream by calling the handler that start passed down.
    made.log.lastOnFailure("gone");
    EXPECT_EQ(failure, "gone");
    made.microphone->stop();
    EXPECT_EQ(made.log.stops, 1);
}

} // namespace
} // namespace ondrevo
