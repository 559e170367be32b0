#pragma once

#include "modules/microphone/record_holes.h"
#include "modules/microphone/threaded_capture.h"

#include <cstdint>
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
// both serve it. Records in the stream's own rate and channels (48 kHz mono, 32-bit float),
// which the server converts to from whatever the source has, so that its fragments divide
// a packet (see start()).
//
// Construction connects to nothing. inputFormat() connects and reads the default source;
// start() connects a record stream to it and waits until it runs. Both together wait at
// most `answerTime` for the server. The tap handler and the failure handler run on the
// mainloop thread, from libpulse's callbacks, with the mainloop lock held. Install the tap
// before start().
class PulseCapture final : public ThreadedCapture {
public:
    // Long enough for a busy server, short enough not to leave the window frozen.
    static constexpr pa_usec_t answerTime = PA_USEC_PER_SEC;
    // The fragment asked of the server: a quarter of a packet (2.5 ms at 48 kHz), see
    // start().
    static constexpr std::uint32_t framesPerFragment = 120;

    PulseCapture();
    ~PulseCapture() override;
    PulseCapture(const PulseCapture&) = delete;
    PulseCapture& operator=(const PulseCapture&) = delete;

    std::optional<AudioFormat> inputFormat() override;
    void start(FailureHandler onFailed) override;
    void stop() override;

private:
    bool connect();
    bool readDefaultSource();
    // Waits, under the lock, until an operation has finished (its callback signals) or the
    // deadline has passed; false when it did not finish.
    bool await(pa_operation* operation);
    void freeDeadline();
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
    bool sourceValid_ = false; // the default source has a spec the server can convert
    // Under the mainloop lock.
    pa_time_event* deadline_ = nullptr;
    bool timedOut_ = false;
    // The record's holes not yet handed on; on the mainloop thread.
    RecordHoles holes_;
};

} // namespace ondrevo
