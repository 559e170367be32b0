#pragma once

#include "modules/microphone/realtime_requests.h"
#include "platform/audio_capture.h"
#include "texts/sentences.h"

namespace ondrevo {

// What the captures of both audio servers share: a client library's loop on a thread of its
// own, named for the process's capture; the tap handler, handed each buffer on the thread
// the server's library calls it on; one failure report for the capture's end on its own; and
// real-time priority for the stream's threads, asked for without waiting (see
// RealtimeRequests).
//
// The failure report's state is the capture's loop's: arm, disarm and report under the lock
// of that loop, or on its thread.
class ThreadedCapture : public AudioCapture {
public:
    // The name the server's library gives the capture's loop thread.
    static constexpr const char* threadName = "Ondrevo.capture";
    // The priority of the threads that carry the stream outside the server's own: the
    // lowest, above every ordinary thread and below the server's threads and the client
    // library's data thread, which must never wait for them.
    static constexpr int realtimePriority = 1;

    ~ThreadedCapture() override = default;
    ThreadedCapture(const ThreadedCapture&) = delete;
    ThreadedCapture& operator=(const ThreadedCapture&) = delete;

    // The size asked for is a request; each capture asks its server for the size it keeps
    // to. Install the tap before start(): the handler is read on the server's thread while
    // capture runs.
    void installTap(std::uint32_t framesPerBuffer, TapHandler handler) final;
    void removeTap() final;
    // On the stream's work thread: never waits, so neither the audio nor the window does.
    bool raiseThread() final;

protected:
    // What the failure notice says when the server connection ends, and when only the
    // stream does (its last source is gone).
    static constexpr const char* serverStopped = sentences::audioServerStopped;
    static constexpr const char* sourceGone = sentences::microphoneGone;

    ThreadedCapture();

    // On the server library's thread, one buffer at a time.
    void deliver(std::span<const std::uint8_t> frames, std::chrono::steady_clock::time_point end,
                 std::uint64_t lostBefore) const
    {
        if (handler_) {
            handler_(frames, end, lostBefore);
        }
    }

    // From here on the capture's end is a failure to report, once, through `onFailed`.
    void armFailure(FailureHandler onFailed);
    // Nothing is reported after this; what the capture does on stop().
    void disarmFailure();
    // Once: a stream's failure and its connection's come one after the other.
    void reportFailure(const char* description);
    // Started, and neither failed nor stopped.
    bool running() const { return running_; }

    // Requests to open on start() and close on stop(): no request outlives the capture's run.
    RealtimeRequests& realtime() { return realtime_; }

private:
    // Written while no stream exists; read on the server's thread while one does.
    TapHandler handler_;
    FailureHandler onFailed_;
    bool running_ = false;
    RealtimeRequests realtime_{realtimePriority};
};

} // namespace ondrevo
