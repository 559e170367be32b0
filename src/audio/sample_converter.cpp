#include "audio/sample_converter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <soxr.h>

namespace ondrevo {

namespace {

std::uint32_t readLittle(const std::uint8_t* p, int bytes)
{
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = (value << 8) | p[i];
    }
    return value;
}

std::uint32_t readBig(const std::uint8_t* p, int bytes)
{
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value = (value << 8) | p[i];
    }
    return value;
}

// The two's complement value of the low `bits` bits of `raw`.
double signedValue(std::uint32_t raw, int bits)
{
    const auto shifted = static_cast<std::int32_t>(raw << (32 - bits));
    return static_cast<double>(shifted >> (32 - bits));
}

// One sample as a float in [-1, 1).
float decode(const std::uint8_t* p, SampleFormat format)
{
    switch (format) {
    case SampleFormat::u8:
        return static_cast<float>((static_cast<double>(p[0]) - 128.0) / 128.0);
    case SampleFormat::s16le:
        return static_cast<float>(signedValue(readLittle(p, 2), 16) / 32768.0);
    case SampleFormat::s16be:
        return static_cast<float>(signedValue(readBig(p, 2), 16) / 32768.0);
    case SampleFormat::s24le:
        return static_cast<float>(signedValue(readLittle(p, 3), 24) / 8388608.0);
    case SampleFormat::s24be:
        return static_cast<float>(signedValue(readBig(p, 3), 24) / 8388608.0);
    case SampleFormat::s24in32le:
        return static_cast<float>(signedValue(readLittle(p, 4) & 0xFFFFFF, 24) / 8388608.0);
    case SampleFormat::s24in32be:
        return static_cast<float>(signedValue(readBig(p, 4) & 0xFFFFFF, 24) / 8388608.0);
    case SampleFormat::s32le:
        return static_cast<float>(signedValue(readLittle(p, 4), 32) / 2147483648.0);
    case SampleFormat::s32be:
        return static_cast<float>(signedValue(readBig(p, 4), 32) / 2147483648.0);
    case SampleFormat::float32le:
        return std::bit_cast<float>(readLittle(p, 4));
    case SampleFormat::float32be:
        return std::bit_cast<float>(readBig(p, 4));
    }
    return 0;
}

std::int16_t toInt16(float value)
{
    if (std::isnan(value)) {
        return 0;
    }
    const float scaled = std::nearbyint(value * 32768.0f);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

// 16-bit samples, high byte first.
std::vector<std::uint8_t> encode(std::span<const float> samples)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(2 * samples.size());
    for (const float sample : samples) {
        const auto pattern = static_cast<std::uint16_t>(toInt16(sample));
        bytes.push_back(static_cast<std::uint8_t>(pattern >> 8));
        bytes.push_back(static_cast<std::uint8_t>(pattern & 0xFF));
    }
    return bytes;
}

} // namespace

std::optional<std::uint32_t> outputCapacity(std::size_t inputFrames, double inputRate)
{
    const double capacity =
        static_cast<double>(inputFrames) * SampleConverter::outputRate / inputRate + 32.0;
    // Also false for NaN, so a rate that is no number gives nothing.
    if (!(capacity >= 0.0 &&
          capacity < static_cast<double>(std::numeric_limits<std::uint32_t>::max()) + 1.0)) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(capacity);
}

std::unique_ptr<SampleConverter> SampleConverter::make(const AudioFormat& input)
{
    if (!(input.sampleRate > 0.0) || !std::isfinite(input.sampleRate) || input.channels == 0) {
        return nullptr;
    }
    // At the output's own rate there is nothing to resample: samples pass as they are.
    if (input.sampleRate == outputRate) {
        return std::make_unique<SampleConverter>(Token{}, input, nullptr);
    }
    // The channels are mixed down before resampling, so the resampler works on one channel.
    // Its output stays float: the rounding to 16 bits is ours, without dither, so that the
    // same input always gives the same samples.
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    // Low delay, not the highest precision: the 20-bit recipes hold back 5 to 15 ms of
    // output between calls, in either phase (their filters are long, and their stages
    // release output in blocks), which is delay on every packet. The low-quality recipe
    // keeps 16-bit precision, all the output has, with its pass band flat to two thirds of
    // the lower Nyquist rate (about 15 kHz from 44.1 kHz, far above a voice), and holds back
    // half a millisecond, evenly from buffer to buffer. Linear phase: at minimum phase this
    // recipe holds back ten times as much. The phase bits belong to the recipe, not the
    // flags (there they mean variable rate). At 48 kHz samples pass through as they are.
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_LQ, 0);
    soxr_t resampler = soxr_create(input.sampleRate, outputRate, 1, &error, &io, &quality, nullptr);
    if (error != nullptr || resampler == nullptr) {
        if (resampler != nullptr) {
            soxr_delete(resampler);
        }
        return nullptr;
    }
    return std::make_unique<SampleConverter>(Token{}, input, resampler);
}

SampleConverter::SampleConverter(Token, const AudioFormat& input, soxr* resampler)
    : input_(input), resampler_(resampler)
{}

SampleConverter::~SampleConverter()
{
    if (resampler_ != nullptr) {
        soxr_delete(resampler_);
    }
}

std::optional<std::vector<std::uint8_t>>
SampleConverter::convert(std::span<const std::uint8_t> captured)
{
    const std::size_t frameBytes = input_.bytesPerFrame();
    const std::size_t sampleBytes = bytesPerSample(input_.sampleFormat);
    const std::size_t frames = captured.size() / frameBytes;
    const auto capacity = outputCapacity(frames, input_.sampleRate);
    if (!capacity) {
        return std::nullopt;
    }

    mono_.resize(frames);
    const float share = 1.0f / static_cast<float>(input_.channels);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const std::uint8_t* p = captured.data() + frame * frameBytes;
        float sum = 0;
        for (std::uint32_t channel = 0; channel < input_.channels; ++channel) {
            sum += decode(p + channel * sampleBytes, input_.sampleFormat);
        }
        mono_[frame] = sum * share;
    }

    if (resampler_ == nullptr) {
        return encode(mono_);
    }
    resampled_.resize(*capacity);
    // The input is never marked as ended, so the resampler holds back what its filter still
    // needs and gives it out with the next buffer.
    std::size_t consumed = 0;
    std::size_t produced = 0;
    while (true) {
        std::size_t used = 0;
        std::size_t made = 0;
        const soxr_error_t error =
            soxr_process(resampler_, mono_.data() + consumed, frames - consumed, &used,
                         resampled_.data() + produced, *capacity - produced, &made);
        if (error != nullptr) {
            return std::nullopt;
        }
        consumed += used;
        produced += made;
        if (consumed == frames || produced == *capacity || (used == 0 && made == 0)) {
            break;
        }
    }

    return encode({resampled_.data(), produced});
}

} // namespace ondrevo
