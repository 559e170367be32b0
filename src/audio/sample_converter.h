#pragma once

#include "audio/stream_format.h"
#include "platform/audio_capture.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct soxr;

namespace ondrevo {

// Output frames to make room for when converting `inputFrames` frames at `inputRate` to
// 48 kHz: the proportional count plus 32, truncated; nothing when that does not fit 32 bits.
std::optional<std::uint32_t> outputCapacity(std::size_t inputFrames, double inputRate);

// Converts captured buffers of one input format into 48 kHz mono 16-bit samples, written high
// byte first. One converter serves one stream: the resampler keeps its history from one
// buffer to the next, so consecutive buffers join without a seam. Used by one thread at a
// time (the work thread of its stream).
class SampleConverter {
    struct Token {
        explicit Token() = default;
    };

public:
    static constexpr double outputRate = stream_format::rate;

    // Nothing when the format cannot be converted (no rate, no channel, or the resampler
    // cannot be made for it).
    static std::unique_ptr<SampleConverter> make(const AudioFormat& input);

    // Only make() can give a Token, so only a resampler that was made gets here (none at
    // 48 kHz, where samples pass as they are).
    SampleConverter(Token, const AudioFormat& input, soxr* resampler);
    ~SampleConverter();
    SampleConverter(const SampleConverter&) = delete;
    SampleConverter& operator=(const SampleConverter&) = delete;

    // Converts one captured buffer of whole frames (a trailing partial frame is ignored).
    // Nothing when the buffer must be dropped: its output would not fit, or the resampler
    // failed. An empty result is a conversion that produced no frames yet.
    std::optional<std::vector<std::uint8_t>> convert(std::span<const std::uint8_t> captured);

    const AudioFormat& inputFormat() const { return input_; }

private:
    const AudioFormat input_;
    soxr* const resampler_;
    // Scratch space kept between buffers so that steady capture allocates only its result.
    std::vector<float> mono_;
    std::vector<float> resampled_;
};

} // namespace ondrevo
