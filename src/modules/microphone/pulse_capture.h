#pragma once

#include "platform/audio_capture.h"

#include <pulse/channelmap.h>
#include <pulse/sample.h>
#include <pulse/timeval.h>
#include <string>

struct pa_context;
struct pa_mainloop_api;
struct pa_operation;
struct pa_stream;
struct pa_threaded_mainloop;
struct pa_time_event;

namespace ondrevo {

// Capture from the audio server's default source through libpulse's asynchronous API on a
// threaded mainloop of its own; PulseAudio and PipeWire (through its PulseAudio service)
// both serve it. Records in the source's own sample spec.
//
// Construction connects to nothing. inputFormat() connects and reads the default source;
// start() connects a record stream to it and waits until it runs. Both together wait at
// most `answerTime` for the server. The tap handler and the failure handler run on the
// mainloop thread, from libpulse's callbacks, with the mainloop lock held. Install the tap
// before start().
class PulseCapture final : public AudioCapture {
public:
    // Long enough for a busy server, short enough not to leave the window frozen.
    static constexpr pa_usec_t answerTime = PA_USEC_PER_SEC;
    // The work thread's real-time priority: the lowest, above every ordinary thread and below
    // the server's own (PulseAudio's default is 5).
    static constexpr int realtimePriority = 1;

    PulseCapture();
    ~PulseCapture() override;
    PulseCapture(const PulseCapture&) = delete;
    PulseCapture& operator=(const PulseCapture&) = delete;

    std::optional<AudioFormat> inputFormat() override;
    void installTap(std::uint32_t framesPerBuffer, TapHandler handler) override;
    void removeTap() override;
    void start(FailureHandler onFailed) override;
    void stop() override;
    bool raiseThread() override;

private:
    bool connect();
    bool readDefaultSource();
    // Waits, under the lock, until an operation has finished (its callback signals) or the
    // deadline has passed; false when it did not finish.
    bool await(pa_operation* operation);
    void freeDeadline();
    void reportFailure(const char* description);
    [[noreturn]] void throwStreamError();

    static void onContextState(pa_context* context, void* self);
    static void onStreamState(pa_stream* stream, void* self);
    static void onRead(pa_stream* stream, std::size_t bytes, void* self);
    static void onDeadline(pa_mainloop_api* api, pa_time_event* event, const struct timeval* time,
                           void* self);

    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::string sourceName_;
    pa_sample_spec spec_{};
    pa_channel_map channelMap_{};
    // Written on the main thread while no stream exists; read on the mainloop thread while
    // one does.
    TapHandler handler_;
    // Under the mainloop lock.
    FailureHandler onFailed_;
    pa_time_event* deadline_ = nullptr;
    bool timedOut_ = false;
    bool running_ = false; // started and not yet failed or stopped
};

} // namespace ondrevo
