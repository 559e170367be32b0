#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace ondrevo {

// The sample encodings an audio server hands out for capture; interleaved, one sample per
// channel per frame.
enum class SampleFormat {
    u8,
    s16le,
    s16be,
    s24le,
    s24be,
    s24in32le, // 24 significant bits in the low three bytes of four
    s24in32be,
    s32le,
    s32be,
    float32le,
    float32be,
};

// Bytes per sample of one channel.
constexpr std::size_t bytesPerSample(SampleFormat format)
{
    switch (format) {
    case SampleFormat::u8:
        return 1;
    case SampleFormat::s16le:
    case SampleFormat::s16be:
        return 2;
    case SampleFormat::s24le:
    case SampleFormat::s24be:
        return 3;
    case SampleFormat::s24in32le:
    case SampleFormat::s24in32be:
    case SampleFormat::s32le:
    case SampleFormat::s32be:
    case SampleFormat::float32le:
    case SampleFormat::float32be:
        return 4;
    }
    return 0;
}

struct AudioFormat {
    double sampleRate = 0;
    SampleFormat sampleFormat = SampleFormat::s16le;
    std::uint32_t channels = 0;

    std::size_t bytesPerFrame() const { return bytesPerSample(sampleFormat) * channels; }
};

// Capture from the system's default audio input, reduced to what a microphone stream needs.
// Every operation runs on the main thread, but raiseThread(), which any thread may call at any
// time; the tap handler and the failure handler run on a thread of the audio system.
class AudioCapture {
public:
    // One captured buffer: whole frames in the input format, in capture order, and when its
    // last frame was captured on the steady clock (evenly spaced with the audio clock, up to
    // a constant offset). Called one buffer at a time, often on a real-time thread whose graph
    // cycle is a few milliseconds: it must neither block, nor wait, nor allocate.
    // `lostBefore` counts the frames the server itself says it never delivered just before
    // this buffer (a hole in the record, an overrun), so that the audio clock keeps its place
    // across them.
    using TapHandler =
        std::function<void(std::span<const std::uint8_t> frames,
                           std::chrono::steady_clock::time_point end, std::uint64_t lostBefore)>;
    // Capture ended on its own: the audio server went away or stopped the recording. Called
    // at most once, never after stop() has returned; it must neither block nor call stop().
    using FailureHandler = std::function<void(const std::string& description)>;

    virtual ~AudioCapture() = default;

    // The default input's own format, read once; nothing when there is no audio server, no
    // default input, or no format this program can read, and nothing either when the server
    // does not answer within about a second.
    virtual std::optional<AudioFormat> inputFormat() = 0;
    // Asks for buffers of `framesPerBuffer` frames (a request: the audio system may deliver
    // others) in the format inputFormat() gave, handed to `handler` once capture runs.
    virtual void installTap(std::uint32_t framesPerBuffer, TapHandler handler) = 0;
    // Drops the handler; no new buffer reaches it.
    virtual void removeTap() = 0;
    // Starts capture and waits until it runs, or throws an ondrevo::Error with the audio
    // system's own text. Once it runs, `onFailed` tells of its end on its own.
    virtual void start(FailureHandler onFailed) = 0;
    // Stops capture; once it returns the tap handler is never called again. Harmless when
    // nothing runs.
    virtual void stop() = 0;
    // Gives the calling thread real-time priority, as the audio system grants its own
    // clients, and below the server's own threads. Never waits: where the system must be
    // asked over a bus, it is asked on a thread of the capture's own and answers later, and
    // stop() drops a request not answered by then. True when the thread runs at real-time
    // priority on return; false when it does not yet (asked, or every way refused), and it
    // then runs as before until granted. Called on the thread to raise, after start() has
    // returned, while other operations may run on the main thread.
    virtual bool raiseThread() = 0;
};

} // namespace ondrevo
