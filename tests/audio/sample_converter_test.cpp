#include "audio/sample_converter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace ondrevo {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<std::int16_t> samplesOf(const Bytes& bytes)
{
    std::vector<std::int16_t> samples;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        samples.push_back(static_cast<std::int16_t>((bytes[i] << 8) | bytes[i + 1]));
    }
    return samples;
}

TEST(OutputCapacity, IsProportionalPlus32Truncated)
{
    EXPECT_EQ(outputCapacity(1024, 48000), 1056u);
    EXPECT_EQ(outputCapacity(160, 44100), 206u); // 206.15
    EXPECT_EQ(outputCapacity(256, 16000), 800u);
    EXPECT_EQ(outputCapacity(1024, 96000), 544u);
    EXPECT_EQ(outputCapacity(0, 44100), 32u);
}

TEST(OutputCapacity, GivesNothingWhenItDoesNotFit)
{
    EXPECT_FALSE(outputCapacity(1024, 0));
    EXPECT_FALSE(outputCapacity(1024, std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(outputCapacity(std::size_t{1} << 40, 48000.0 / 1024));
}

TEST(SampleConverter, RefusesFormatsWithoutRateOrChannels)
{
    EXPECT_FALSE(SampleConverter::make({0, SampleFormat::s16le, 1}));
    EXPECT_FALSE(SampleConverter::make({-44100, SampleFormat::s16le, 1}));
    EXPECT_FALSE(
        SampleConverter::make({std::numeric_limits<double>::quiet_NaN(), SampleFormat::s16le, 1}));
    EXPECT_FALSE(SampleConverter::make({48000, SampleFormat::s16le, 0}));
    EXPECT_TRUE(SampleConverter::make({44100, SampleFormat::float32le, 2}));
}

TEST(SampleConverter, WritesSamplesHighByteFirst)
{
    auto converter = SampleConverter::make({48000, SampleFormat::s16le, 1});
    ASSERT_TRUE(converter);
    // -2, 256, -32768, 32767 as the capture delivers them, low byte first.
    const Bytes captured = {0xFE, 0xFF, 0x00, 0x01, 0x00, 0x80, 0xFF, 0x7F};
    const auto converted = converter->convert(captured);
    ASSERT_TRUE(converted);
    EXPECT_EQ(*converted, (Bytes{0xFF, 0xFE, 0x01, 0x00, 0x80, 0x00, 0x7F, 0xFF}));
}

// One stereo frame in each capture encoding becomes one 16-bit sample: the mean of the two
// channels. The left channel carries 0.5 and the right 0.25 (0.375 → 12288), except where
// a format cannot hold 0.25 exactly.
struct MixCase {
    const char* name;
    SampleFormat format;
    Bytes frame;
    std::int16_t expected;
};

const std::vector<MixCase> mixCases = {
    {"Float32Le", SampleFormat::float32le, {0, 0, 0, 0x3F, 0, 0, 0x80, 0x3E}, 12288},
    {"Float32Be", SampleFormat::float32be, {0x3F, 0, 0, 0, 0x3E, 0x80, 0, 0}, 12288},
    {"Float32Clipped", SampleFormat::float32le, {0, 0, 0xC0, 0x3F, 0, 0, 0xC0, 0x3F}, 32767},
    {"S16Le", SampleFormat::s16le, {0x00, 0x40, 0x00, 0x20}, 12288},
    {"S16Be", SampleFormat::s16be, {0x40, 0x00, 0x20, 0x00}, 12288},
    {"S16Negative", SampleFormat::s16le, {0x00, 0x80, 0x00, 0x80}, -32768},
    {"S24Le", SampleFormat::s24le, {0, 0, 0x40, 0, 0, 0x20}, 12288},
    {"S24Be", SampleFormat::s24be, {0x40, 0, 0, 0x20, 0, 0}, 12288},
    {"S24In32Le", SampleFormat::s24in32le, {0, 0, 0x40, 0xAA, 0, 0, 0x20, 0x55}, 12288},
    {"S24In32Be", SampleFormat::s24in32be, {0xAA, 0x40, 0, 0, 0x55, 0x20, 0, 0}, 12288},
    {"S32Le", SampleFormat::s32le, {0, 0, 0, 0x40, 0, 0, 0, 0x20}, 12288},
    {"S32Be", SampleFormat::s32be, {0x40, 0, 0, 0, 0x20, 0, 0, 0}, 12288},
    {"U8", SampleFormat::u8, {0xC0, 0xA0}, 12288},
    {"U8Opposite", SampleFormat::u8, {0xC0, 0x40}, 0},
};

class StereoMix : public testing::TestWithParam<MixCase> {};

TEST_P(StereoMix, BecomesOneSixteenBitChannel)
{
    const MixCase& c = GetParam();
    auto converter = SampleConverter::make({48000, c.format, 2});
    ASSERT_TRUE(converter);
    // Three frames plus a stray byte of a fourth, which is not a frame and is ignored.
    Bytes captured;
    for (int i = 0; i < 3; ++i) {
        captured.insert(captured.end(), c.frame.begin(), c.frame.end());
    }
    captured.push_back(0x7F);
    const auto converted = converter->convert(captured);
    ASSERT_TRUE(converted);
    EXPECT_EQ(samplesOf(*converted), std::vector<std::int16_t>(3, c.expected));
}

INSTANTIATE_TEST_SUITE_P(SampleConverter, StereoMix, testing::ValuesIn(mixCases),
                         [](const auto& param) { return std::string(param.param.name); });

// A 440 Hz tone at 44.1 kHz stereo, the way a capture delivers it.
Bytes tone(std::size_t frames)
{
    Bytes bytes;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / 44100.0;
        const auto sample = static_cast<std::int16_t>(
            std::lround(16000.0 * std::sin(2 * std::numbers::pi * 440 * t)));
        const auto pattern = static_cast<std::uint16_t>(sample);
        for (int channel = 0; channel < 2; ++channel) {
            bytes.push_back(static_cast<std::uint8_t>(pattern & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>(pattern >> 8));
        }
    }
    return bytes;
}

// The resampler's history carries over from buffer to buffer: the tone cut into many odd-sized
// buffers comes out as it does from one buffer, and no buffer starts with a seam.
TEST(SampleConverter, ResamplesContinuouslyAcrossBuffers)
{
    const AudioFormat format{44100, SampleFormat::s16le, 2};
    const Bytes input = tone(44100);

    auto whole = SampleConverter::make(format);
    ASSERT_TRUE(whole);
    const auto once = whole->convert(input);
    ASSERT_TRUE(once);

    auto pieces = SampleConverter::make(format);
    ASSERT_TRUE(pieces);
    Bytes joined;
    const std::size_t sizes[] = {1024, 160, 7, 1, 513, 0, 2048};
    std::size_t offset = 0;
    for (std::size_t i = 0; offset < input.size(); ++i) {
        const std::size_t bytes = std::min(sizes[i % std::size(sizes)] * 4, input.size() - offset);
        const auto part = pieces->convert(std::span(input).subspan(offset, bytes));
        ASSERT_TRUE(part);
        joined.insert(joined.end(), part->begin(), part->end());
        offset += bytes;
    }

    const auto a = samplesOf(*once);
    const auto b = samplesOf(joined);
    // Both hold back the same filter delay; what has come out is most of a second of 48 kHz.
    ASSERT_GT(a.size(), 46000u);
    ASSERT_GT(b.size(), 46000u);
    const std::size_t common = std::min(a.size(), b.size());
    int loudest = 0;
    for (std::size_t i = 0; i < common; ++i) {
        ASSERT_LE(std::abs(a[i] - b[i]), 1) << "sample " << i;
        loudest = std::max(loudest, std::abs(static_cast<int>(a[i])));
    }
    EXPECT_NEAR(loudest, 16000, 300);
}

// Every millisecond the converter keeps back is a millisecond on every packet. Cut into the
// buffers a low-latency capture delivers (1 ms, 2.5 ms and 10 ms of 44.1 kHz), a tone must
// come out at once (no more than a millisecond held back after any buffer), at its level
// and in step with the input, at a voice's frequencies and high above them.
struct DelayCase {
    std::size_t framesPerBuffer;
    double hz;
};

class ConverterDelay : public testing::TestWithParam<DelayCase> {};

TEST_P(ConverterDelay, HoldsBackUnderAMillisecondAndKeepsTheToneInStep)
{
    const DelayCase c = GetParam();
    constexpr double rate = 44100;
    const AudioFormat format{rate, SampleFormat::float32le, 1};
    auto converter = SampleConverter::make(format);
    ASSERT_TRUE(converter);
    const auto input = [&](std::size_t n) {
        return 0.5 * std::sin(2 * std::numbers::pi * c.hz * static_cast<double>(n) / rate);
    };

    std::vector<std::int16_t> output;
    std::size_t consumed = 0;
    double mostHeldMs = 0;
    for (int b = 0; consumed < 44100; ++b) {
        Bytes bytes;
        for (std::size_t i = 0; i < c.framesPerBuffer; ++i) {
            const auto value = static_cast<float>(input(consumed + i));
            std::uint8_t raw[4];
            std::memcpy(raw, &value, 4);
            bytes.insert(bytes.end(), raw, raw + 4);
        }
        consumed += c.framesPerBuffer;
        const auto converted = converter->convert(bytes);
        ASSERT_TRUE(converted);
        const auto samples = samplesOf(*converted);
        output.insert(output.end(), samples.begin(), samples.end());
        // Past the first buffers, which prime the filter.
        if (b >= 10) {
            const double expected = static_cast<double>(consumed) * 48000.0 / rate;
            mostHeldMs =
                std::max(mostHeldMs, (expected - static_cast<double>(output.size())) / 48.0);
        }
    }
    EXPECT_LT(mostHeldMs, 1.0);

    // Output sample n is the input's moment n / 48000: against the ideal tone at that moment,
    // what is left is the 16-bit rounding, the filter's ripple and its aliases.
    double signal = 0;
    double error = 0;
    for (std::size_t n = 4800; n < output.size(); ++n) {
        const double ideal =
            0.5 * std::sin(2 * std::numbers::pi * c.hz * static_cast<double>(n) / 48000.0);
        const double got = output[n] / 32768.0;
        signal += ideal * ideal;
        error += (got - ideal) * (got - ideal);
    }
    EXPECT_GT(10 * std::log10(signal / error), 60.0) << "signal to error, dB";
}

INSTANTIATE_TEST_SUITE_P(SampleConverter, ConverterDelay,
                         testing::Values(DelayCase{44, 1000}, DelayCase{110, 1000},
                                         DelayCase{441, 1000}, DelayCase{110, 300},
                                         DelayCase{110, 15000}),
                         [](const testing::TestParamInfo<DelayCase>& delay) {
                             return std::to_string(delay.param.framesPerBuffer) + "Frames" +
                                    std::to_string(static_cast<int>(delay.param.hz)) + "Hz";
                         });

} // namespace
} // namespace ondrevo
