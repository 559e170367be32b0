#pragma once

#include "audio/stream_format.h"
#include "modules/microphone/threaded_capture.h"
#include "modules/microphone/timeline_gaps.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <spa/utils/hook.h>
#include <string>

struct pw_context;
struct spa_source;
struct pw_core;
struct pw_metadata;
struct pw_registry;
struct pw_stream;
struct pw_thread_loop;

namespace ondrevo {

// Capture from PipeWire's default source through libpipewire, as a native client: a capture
// stream on a thread loop of its own, in one format the rest of the stream can take as it
// is (32-bit float, 48 kHz, mono), so that PipeWire's own adapter mixes the channels down
// and resamples. The stream names no device: the session manager links it to the default
// source and moves it when the default changes or the source goes away.
//
// Construction connects to nothing. connect() reaches the daemon; inputFormat() (which
// connects first if need be) reads whether a default source exists; start() connects the
// stream and waits until it runs. All three together wait at most `answerTime` for the
// daemon. Operations run on the main thread; the tap handler runs on PipeWire's data thread,
// the failure handler on the thread loop's, with its lock held. Install the tap before
// start().
class PipeWireCapture final : public ThreadedCapture {
public:
    // Long enough for a busy server, short enough not to leave the window frozen.
    static constexpr std::chrono::milliseconds answerTime{1000};
    // How long the stream may stay unlinked while it runs before the source counts as gone:
    // with none left it stays unlinked. The session manager moves it to another source in
    // milliseconds, but a headset's microphone can take a second or more to start.
    static constexpr std::chrono::milliseconds unlinkedTime{2000};
    // How often the thread loop asks again for a data thread that had not yet entered its
    // loop when start() asked: a graph cycle.
    static constexpr std::chrono::milliseconds raiseRetryTime{5};
    // The graph cycle asked for: 10 ms, one packet. The graph runs the shortest that its
    // nodes ask for, within its own bounds and by default rounded down to a power of two:
    // 256 frames (5.3 ms) at 48 kHz, so each captured buffer holds about half a packet.
    // Shorter (240/48000, run as 128 frames) measured about 2.4 ms less delay, but the
    // graph's twice as many cycles cost the sender and the servers half as much time again,
    // and spaced the datagrams no more evenly.
    static constexpr std::uint32_t latencyFrames = stream_format::framesPerPacket;

    enum class Reach {
        answered, // a daemon answered
        absent,   // nothing listens where the daemon would (no socket, or refused)
        silent,   // the connection was taken but nothing answered before the deadline
    };

    PipeWireCapture();
    ~PipeWireCapture() override;
    PipeWireCapture(const PipeWireCapture&) = delete;
    PipeWireCapture& operator=(const PipeWireCapture&) = delete;

    // Connects once and waits for the daemon's first answer; starts the deadline that
    // inputFormat() and start() share. Anything but `answered` leaves nothing behind.
    Reach connect();

    std::optional<AudioFormat> inputFormat() override;
    void start(FailureHandler onFailed) override;
    void stop() override;

private:
    // The graph's time of the cycle that runs the process callback.
    struct Cycle {
        std::chrono::steady_clock::time_point end; // when its last frame was captured
        std::uint64_t ticks = 0;                   // the driver's position
        std::int64_t nowNs = 0;
        double tickRate = 0; // 0: the graph gave no time
    };
    static Cycle cycleOf(pw_stream* stream);

    // Waits under the lock until `done` holds, the connection broke or the deadline passed;
    // whether `done` holds.
    template <typename Done> bool await(Done done);
    // Waits for the answer to a round trip through the daemon.
    bool roundTrip();
    bool readDefaultSource();
    // Arms or disarms the unlinked timer as the stream leaves or reaches streaming.
    void watchLinks(bool streaming);
    // Raises the stream's data thread, under the lock; false while no thread runs its loop.
    bool raiseDataThread();

    // libpipewire's callbacks, on the thread loop's thread (the process callback on the
    // data thread).
    struct Events;
    friend struct Events;

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    pw_metadata* metadata_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_source* unlinked_ = nullptr; // a timer of the thread loop
    spa_source* raising_ = nullptr;  // the same, until the data thread is raised
    spa_hook coreListener_{};
    spa_hook registryListener_{};
    spa_hook metadataListener_{};
    spa_hook streamListener_{};
    timespec deadline_{};
    // The data thread's, while the stream runs.
    TimelineGaps gaps_;
    // The rest under the thread loop's lock.
    int pendingSync_ = -1; // the round trip waited for
    bool synced_ = false;
    bool broken_ = false; // the connection to the daemon failed
    int streamState_ = 0;
    std::string streamError_;
    bool hasDefaultSource_ = false;
};

} // namespace ondrevo
