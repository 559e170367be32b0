#pragma once

#include "platform/audio_capture.h"

#include <pulse/channelmap.h>
#include <pulse/sample.h>
#include <string>

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

namespace ondrevo {

// Capture from the audio server's default source through libpulse's asynchronous API on a
// threaded mainloop of its own; PulseAudio and PipeWire (through its PulseAudio service)
// both serve it. Records in the source's own sample spec.
//
// Construction connects to nothing. inputFormat() connects and reads the default source;
// start() connects a record stream to it and waits until it runs. The tap handler runs on
// the mainloop thread, from the stream's read callback. Install the tap before start().
class PulseCapture final : public AudioCapture {
public:
    PulseCapture();
    ~PulseCapture() override;
    PulseCapture(const PulseCapture&) = delete;
    PulseCapture& operator=(const PulseCapture&) = delete;

    std::optional<AudioFormat> inputFormat() override;
    void installTap(std::uint32_t framesPerBuffer, TapHandler handler) override;
    void removeTap() override;
    void start() override;
    void stop() override;

private:
    bool connect();
    bool readDefaultSource();
    [[noreturn]] void throwStreamError();

    static void onContextState(pa_context* context, void* self);
    static void onStreamState(pa_stream* stream, void* self);
    static void onRead(pa_stream* stream, std::size_t bytes, void* self);

    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::string sourceName_;
    pa_sample_spec spec_{};
    pa_channel_map channelMap_{};
    std::uint32_t framesPerBuffer_ = 1024;
    // Written on the main thread while no stream exists; read on the mainloop thread while
    // one does.
    TapHandler handler_;
};

} // namespace ondrevo
