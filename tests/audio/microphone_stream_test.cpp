#include "audio/microphone_stream.h"
#include "fakes/fake_tailnet.h"
#include "stream_fakes.h"
#include "thread_serial_queue.h"

#include <chrono>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <thread>

namespace ondrevo {
namespace {

using testing::Bytes;
using testing::CaptureLog;
using testing::ConnectionLog;

// A stream on fakes with a real work thread and a capture thread of its own. The test keeps
// a share of the queue so that it can look at the work thread's state between steps.
struct Rig {
    // `holdLongTimers`: the test fires the work queue's long timers itself.
    explicit Rig(bool holdLongTimers = false)
        : queue(std::make_shared<testing::ThreadSerialQueue>(holdLongTimers))
    {
        capture.buffer = Bytes(2048, 0x5A); // 1024 frames, 48 kHz mono
    }

    std::unique_ptr<MicrophoneStream> make()
    {
        auto madeTailnet = std::make_unique<fakes::FakeTailnet>();
        madeTailnet->up = tailnetUp;
        tailnet = madeTailnet.get();
        return std::make_unique<MicrophoneStream>(
            std::make_unique<testing::FakeAudioCapture>(capture), queue,
            testing::fakeConnections(connection), mainQueue, std::move(madeTailnet));
    }

    template <typename F> auto onQueue(F read)
    {
        decltype(read()) value{};
        queue->sync([&] { value = read(); });
        return value;
    }

    // Polls `done` until it holds; fails the test after 20 s, with `what` did not happen.
    template <typename F> void waitUntil(F done, const char* what)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << what;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void waitForDatagrams(std::size_t count)
    {
        waitUntil([&] { return onQueue([&] { return connection.datagrams.size(); }) >= count; },
                  "no datagrams arrive");
    }

    CaptureLog capture;
    ConnectionLog connection;
    bool tailnetUp = true;
    fakes::FakeTailnet* tailnet = nullptr; // owned by the last stream made
    std::shared_ptr<testing::ThreadSerialQueue> queue;
    std::shared_ptr<testing::LockedMainQueue> mainQueue =
        std::make_shared<testing::LockedMainQueue>();
    std::vector<std::string> failures;
    Microphone::FailureCallback onFailure = [this](const std::string& text) {
        failures.push_back(text);
    };
};

TEST(MicrophoneStream, WithoutUsableInputThrowsAndChangesNothing)
{
    const std::optional<AudioFormat> formats[] = {
        std::nullopt,
        AudioFormat{0, SampleFormat::s16le, 2},
        AudioFormat{std::numeric_limits<double>::quiet_NaN(), SampleFormat::s16le, 2},
        AudioFormat{44100, SampleFormat::s16le, 0},
    };
    for (const auto& format : formats) {
        Rig rig;
        rig.capture.format = format;
        auto stream = rig.make();
        try {
            stream->start("100.64.0.7", rig.onFailure);
            ADD_FAILURE() << "start returned";
        } catch (const Error& error) {
            EXPECT_EQ(error.domain(), "Ondrevo");
            EXPECT_EQ(error.code(), 1);
            EXPECT_STREQ(error.what(), "No microphone is available.");
        }
        stream.reset(); // released without stop
        rig.queue->sync([] {});
        EXPECT_EQ(rig.connection.made, 0);
        EXPECT_EQ(rig.capture.installs, 0);
        EXPECT_EQ(rig.capture.starts, 0);
    }
}

// Checked after the input, whose sentence keeps its place, and before the tap: outside the
// tailnet nothing is captured and no connection is made.
TEST(MicrophoneStream, OutsideTheTailnetThrowsItsSentenceBeforeAnythingIsCaptured)
{
    Rig rig;
    rig.tailnetUp = false;
    auto stream = rig.make();
    try {
        stream->start("100.64.0.7", rig.onFailure);
        ADD_FAILURE() << "start returned";
    } catch (const Error& error) {
        EXPECT_EQ(error.domain(), "Ondrevo");
        EXPECT_STREQ(error.what(),
                     "Tailscale does not reach 100.64.0.7. Connect Tailscale, then try again.");
    }
    EXPECT_EQ(rig.tailnet->asked, std::vector<std::string>{"100.64.0.7"});
    stream.reset(); // released without stop
    rig.queue->sync([] {});
    EXPECT_EQ(rig.connection.made, 0);
    EXPECT_EQ(rig.capture.installs, 0);
    EXPECT_EQ(rig.capture.starts, 0);

    Rig noInput;
    noInput.tailnetUp = false;
    noInput.capture.format = std::nullopt;
    try {
        noInput.make()->start("100.64.0.7", noInput.onFailure);
        ADD_FAILURE() << "start returned";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "No microphone is available.");
    }
}

TEST(MicrophoneStream, NeverStartedOpensNothing)
{
    Rig rig;
    rig.make().reset();
    rig.queue->sync([] {});
    EXPECT_EQ(rig.connection.made, 0);
    EXPECT_EQ(rig.capture.installs + rig.capture.starts + rig.capture.stops, 0);
}

TEST(MicrophoneStream, DrawsItsOwnNonZeroSsrc)
{
    Rig rig;
    const auto a = rig.make();
    const auto b = rig.make();
    EXPECT_NE(a->ssrc(), 0u);
    EXPECT_NE(b->ssrc(), 0u);
    EXPECT_NE(a->ssrc(), b->ssrc()); // fails once in 2^32 runs
}

// Capture keeps running on its own thread while the stream is stopped from this one: what the
// work thread sent is a gapless run of packets, and nothing is sent once stop() returns.
TEST(MicrophoneStream, StreamsWhileRunningAndSendsNothingAfterStop)
{
    Rig rig;
    auto stream = rig.make();
    stream->start("100.64.0.7", rig.onFailure);
    EXPECT_EQ(rig.capture.framesAsked, 1024u);
    EXPECT_TRUE(rig.capture.running);
    rig.waitForDatagrams(8);

    stream->stop();
    EXPECT_EQ(rig.capture.stops, 1);
    EXPECT_EQ(rig.capture.removals, 1);
    EXPECT_TRUE(rig.connection.cancelled);
    EXPECT_FALSE(rig.connection.alive);
    EXPECT_EQ(rig.connection.sendsAfterCancel, 0);

    EXPECT_EQ(rig.connection.made, 1);
    EXPECT_EQ(rig.connection.host, "100.64.0.7");
    EXPECT_EQ(rig.connection.remotePort, 5004);
    EXPECT_EQ(rig.connection.localPort, 5004);
    EXPECT_EQ(rig.connection.thread, rig.queue->threadId());
    // The work thread, and only it, was offered real-time priority, once capture ran.
    EXPECT_EQ(rig.capture.raises, 1);
    EXPECT_EQ(rig.capture.raisedThread, rig.queue->threadId());

    const auto sent = rig.connection.datagrams;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const Bytes& packet = sent[i];
        ASSERT_EQ(packet.size(), 972u);
        EXPECT_EQ(packet[0], 0x80);
        EXPECT_EQ(packet[1], 0x7F);
        EXPECT_EQ((packet[2] << 8) | packet[3], static_cast<int>(i));
        const std::uint32_t timestamp = std::uint32_t{packet[4]} << 24 |
                                        std::uint32_t{packet[5]} << 16 |
                                        std::uint32_t{packet[6]} << 8 | packet[7];
        EXPECT_EQ(timestamp, 480 * i);
        const std::uint32_t ssrc = std::uint32_t{packet[8]} << 24 | std::uint32_t{packet[9]} << 16 |
                                   std::uint32_t{packet[10]} << 8 | packet[11];
        EXPECT_EQ(ssrc, stream->ssrc());
        EXPECT_EQ(packet[12], 0x5A);
        EXPECT_EQ(packet[971], 0x5A);
    }

    // A buffer that still reaches the tap after stop, and work queued behind the reset,
    // send nothing.
    rig.capture.lastHandler(rig.capture.buffer, std::chrono::steady_clock::now(), 0);
    rig.queue->sync([] {});
    EXPECT_EQ(rig.connection.datagrams.size(), sent.size());
    EXPECT_EQ(rig.mainQueue->drain(), 0);
    EXPECT_TRUE(rig.failures.empty());
}

// Every captured sample leaves once and in order: packet after packet carries on the count
// the capture thread writes into its buffers, with nothing lost, repeated or reordered on
// the way through the ring, the converter, the packetiser and the pacer.
TEST(MicrophoneStream, EverySampleLeavesOnceInOrder)
{
    Rig rig;
    rig.capture.counting = true;
    auto stream = rig.make();
    stream->start("100.64.0.7", rig.onFailure);
    rig.waitForDatagrams(200);
    stream->stop();
    std::uint16_t expected = 0;
    for (std::size_t i = 0; i < rig.connection.datagrams.size(); ++i) {
        const Bytes& packet = rig.connection.datagrams[i];
        ASSERT_EQ(packet.size(), 972u);
        for (std::size_t j = 12; j < packet.size(); j += 2, ++expected) {
            const auto sample = static_cast<std::uint16_t>(packet[j] << 8 | packet[j + 1]);
            ASSERT_EQ(sample, expected) << "packet " << i << ", sample " << (j - 12) / 2;
        }
    }
}

TEST(MicrophoneStream, EngineThatDoesNotStartIsStoppedAndItsErrorThrown)
{
    Rig rig;
    rig.capture.startError = "Connection refused";
    auto stream = rig.make();
    try {
        stream->start("100.64.0.7", rig.onFailure);
        ADD_FAILURE() << "start returned";
    } catch (const Error& error) {
        EXPECT_EQ(error.domain(), "PulseAudio");
        EXPECT_EQ(error.code(), 7);
        EXPECT_STREQ(error.what(), "Connection refused");
    }
    EXPECT_EQ(rig.capture.removals, 1);
    EXPECT_TRUE(rig.connection.cancelled);
    EXPECT_FALSE(rig.connection.alive);
    rig.capture.lastHandler(rig.capture.buffer, std::chrono::steady_clock::now(), 0);
    stream.reset();
    rig.queue->sync([] {});
    EXPECT_TRUE(rig.connection.datagrams.empty());
    EXPECT_EQ(rig.mainQueue->drain(), 0);
}

TEST(MicrophoneStream, ConnectionFailureReachesOnFailureOnTheMainQueue)
{
    Rig rig;
    rig.connection.failOnStart = "The bound address is already in use";
    auto stream = rig.make();
    stream->start("100.64.0.7", rig.onFailure);
    rig.queue->sync([] {});
    EXPECT_TRUE(rig.failures.empty()); // not on the work thread
    EXPECT_EQ(rig.mainQueue->drain(), 1);
    EXPECT_EQ(rig.failures, std::vector<std::string>{"The bound address is already in use"});

    // The stream keeps going until its owner stops it.
    rig.waitForDatagrams(1);
    stream->stop();
    EXPECT_EQ(rig.mainQueue->drain(), 0);
    EXPECT_EQ(rig.failures.size(), 1u);
}

TEST(MicrophoneStream, FailureNoticeStillQueuedAtStopIsNotDelivered)
{
    Rig rig;
    auto stream = rig.make();
    stream->start("100.64.0.7", rig.onFailure);
    rig.queue->sync([&] { rig.connection.onFailed("Network is unreachable"); });
    stream->stop();
    EXPECT_EQ(rig.mainQueue->drain(), 1);
    EXPECT_TRUE(rig.failures.empty());
}

// The audio server going away is reported from the capture thread; it reaches onFailure on
// the main queue, once, however many ways the stream fails, and the stream keeps its state
// until its owner stops it.
TEST(MicrophoneStream, CaptureEndingOnItsOwnIsOneNoticeOnTheMainQueue)
{
    Rig rig;
    rig.capture.failAfter =
        std::make_pair(5, std::string("The audio server stopped the microphone."));
    auto stream = rig.make();
    stream->start("100.64.0.7", rig.onFailure);
    // The connection fails too, from the work thread, at about the same time.
    rig.queue->async([&] { rig.connection.onFailed("Network is unreachable"); });
    rig.waitUntil(
        [&] {
            rig.mainQueue->drain();
            return !rig.failures.empty();
        },
        "no notice");
    stream->stop();
    rig.mainQueue->drain();
    ASSERT_EQ(rig.failures.size(), 1u);
    EXPECT_TRUE(rig.failures[0] == "The audio server stopped the microphone." ||
                rig.failures[0] == "Network is unreachable")
        << rig.failures[0];
}

TEST(MicrophoneStream, CaptureFailureStillQueuedAtStopIsNotDelivered)
{
    Rig rig;
    rig.capture.failAfter =
        std::make_pair(0, std::string("The audio server stopped the microphone."));
    auto stream = rig.make();
    stream->start("100.64.0.7", rig.onFailure);
    // The capture thread has reported by the time something is on the main queue.
    rig.waitUntil([&] { return rig.mainQueue->pending() > 0; }, "no notice");
    stream->stop();
    EXPECT_EQ(rig.mainQueue->drain(), 1);
    EXPECT_TRUE(rig.failures.empty());
}

// A capture that stops delivering and says nothing (a server's node that stopped processing)
// would leave the stream live and silent: after more than three seconds without a buffer
// the stream fails through onFailure, once; a shorter silence (a capture held a moment, a
// process stopped and resumed) is none. The watch's ticks, a second apart, are fired by the
// test, with the capture held or let go in between, so no second is waited for.
TEST(MicrophoneStream, CaptureSilentForMoreThanThreeSecondsFailsOnce)
{
    Rig rig(true);
    auto stream = rig.make();
    stream->start("100.64.0.7", rig.onFailure);
    auto& gate = *rig.capture.gate;
    const auto tick = [&] {
        ASSERT_TRUE(rig.queue->fireLongTimer()) << "the watch stopped";
    };
    const auto delivery = [&] {
        const int seen = gate.delivered.load();
        rig.waitUntil([&] { return gate.delivered.load() > seen; }, "no buffer");
    };
    // Held after a buffer since the last tick, with no buffer on its way: the tick after it
    // sees that buffer, and the next ones see none.
    const auto hold = [&] {
        delivery();
        gate.pause = true;
        gate.holding = false;
        rig.waitUntil([&] { return gate.holding.load(); }, "capture not held");
        tick();
    };
    const auto noFailure = [&](const char* when) {
        rig.mainQueue->drain();
        EXPECT_TRUE(rig.failures.empty()) << when;
    };

    for (int i = 0; i < 2 * MicrophoneStream::quietTicksToFail; ++i) {
        delivery();
        tick();
    }
    noFailure("while capture delivers");

    hold();
    for (int i = 1; i < MicrophoneStream::quietTicksToFail; ++i) {
        tick();
    }
    noFailure("after three quiet seconds");
    gate.pause = false;
    delivery();
    tick();
    noFailure("after capture came back");

    hold();
    for (int i = 1; i < MicrophoneStream::quietTicksToFail; ++i) {
        tick();
    }
    noFailure("after three quiet seconds again");
    tick();
    rig.mainQueue->drain();
    EXPECT_EQ(rig.failures, std::vector<std::string>{"The microphone stopped delivering sound."});
    EXPECT_GT(rig.onQueue([&] { return rig.connection.datagrams.size(); }), 0u);

    stream->stop();
    rig.mainQueue->drain();
    EXPECT_EQ(rig.failures.size(), 1u);
}

// The watch begins once capture runs, and a stream that is stopped watches no more.
TEST(MicrophoneStream, StoppedStreamIsNotWatched)
{
    Rig rig(true);
    rig.capture.silentAfter = 0;
    auto stream = rig.make();
    stream->start("100.64.0.7", rig.onFailure);
    ASSERT_TRUE(rig.queue->fireLongTimer());
    stream->stop();
    // The tick set before the stop finds the stream stopped and sets no other.
    ASSERT_EQ(rig.queue->heldTimers(), 1u);
    ASSERT_TRUE(rig.queue->fireLongTimer());
    EXPECT_EQ(rig.queue->heldTimers(), 0u);
    EXPECT_EQ(rig.mainQueue->drain(), 0);
}

// Work that outlives the stream finds it gone: a late buffer queued behind the release, and
// one that arrives after the queue is gone too.
TEST(MicrophoneStream, WorkAfterReleaseDoesNothing)
{
    Rig rig;
    auto stream = rig.make();
    stream->start("100.64.0.7", rig.onFailure);
    rig.waitForDatagrams(1);
    stream.reset(); // stops what still runs
    EXPECT_TRUE(rig.connection.cancelled);
    const auto sent = rig.connection.datagrams.size();

    rig.capture.lastHandler(rig.capture.buffer, std::chrono::steady_clock::now(), 0);
    rig.queue->sync([] {});
    rig.queue.reset();
    rig.capture.lastHandler(rig.capture.buffer, std::chrono::steady_clock::now(), 0);
    EXPECT_EQ(rig.connection.datagrams.size(), sent);
}

} // namespace
} // namespace ondrevo
