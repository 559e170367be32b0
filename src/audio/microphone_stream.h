#pragma once

#include "audio/microphone.h"
#include "audio/rtp_packetiser.h"
#include "platform/audio_capture.h"
#include "platform/datagram_connection.h"
#include "platform/main_queue.h"
#include "platform/serial_queue.h"
#include "platform/tailnet.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace ondrevo {

// The microphone stream: capture handed over through a ring, converted, packetised, paced
// onto a 10 ms grid and sent on the stream's serial work queue, failures reported through
// the main queue.
//
// Threads: construction, start(), stop() and destruction on the main thread. The tap handler
// runs on the capture thread, often the audio server's real-time one: it only copies the
// buffer and its time into the ring made at start and raises the queue's signal, so that it
// never waits for a lock nor allocates. The work queue alone touches the converter, the
// packetiser, the pacer and the connection, and its thread asks for real-time priority once
// capture runs. Queued work refers to the stream's state weakly, so work that runs after the
// stream is gone does nothing.
//
// Failures: the connection failing (on the work queue), capture ending on its own (on the
// capture thread) and capture that stops delivering without a word (watched on the work
// queue) all become one notice on the main thread; onFailure is called at most once per
// stream, and never once stop() has begun.
class MicrophoneStream final : public Microphone {
public:
    static constexpr std::uint16_t port = 5004; // local and remote
    static constexpr std::uint32_t framesPerBuffer = 1024;
    // What the ring holds of steady capture: a buffer is at most a few tens of milliseconds.
    static constexpr double ringSeconds = 0.5;
    // And what its reserve holds, for a server that hands over far more at once (PulseAudio's
    // sources of a fixed latency hand over their latency's worth, 2 s for its sine source)
    // and for a work thread held up: only beyond this is capture lost.
    static constexpr double reserveSeconds = 10;
    // A capture that delivers no buffer for longer than three ticks (between three and four
    // seconds) has stopped: the stream fails.
    static constexpr std::chrono::milliseconds watchTick{1000};
    static constexpr int quietTicksToFail = 4;

    // `queue` must run its work on a thread of its own; `makeConnection` is called on it.
    // `tailnet` is asked, on the main thread, for its refusal of the host before anything is
    // captured: outside it the voice would leave in the clear, and to a peer that is not
    // there it would go nowhere while the window says it is live.
    MicrophoneStream(std::unique_ptr<AudioCapture> engine, std::shared_ptr<SerialQueue> queue,
                     DatagramConnectionFactory makeConnection, std::shared_ptr<MainQueue> mainQueue,
                     std::unique_ptr<Tailnet> tailnet);
    // Stops a stream that was started and not stopped, so nothing outlives the object.
    ~MicrophoneStream() override;
    MicrophoneStream(const MicrophoneStream&) = delete;
    MicrophoneStream& operator=(const MicrophoneStream&) = delete;

    void start(const std::string& host, FailureCallback onFailure) override;
    void stop() override;

    std::uint32_t ssrc() const { return ssrc_; }

private:
    struct WorkState;
    struct Notice;
    struct HandOff;

    const std::uint32_t ssrc_;
    const std::shared_ptr<MainQueue> mainQueue_;
    const DatagramConnectionFactory makeConnection_;
    const std::unique_ptr<Tailnet> tailnet_;
    // Main thread only: closed by stop() and by the first notice delivered, so that a notice
    // still on its way to the main thread is not delivered for a stream that was stopped, and
    // a second one not at all.
    const std::shared_ptr<Notice> notice_;
    // Declared before the queue and the engine, so it is released after both: by then no
    // thread can reach it.
    const std::shared_ptr<WorkState> work_;
    const std::shared_ptr<SerialQueue> queue_;
    const std::unique_ptr<AudioCapture> engine_;
    bool started_ = false;
    bool stopped_ = false;
};

} // namespace ondrevo
