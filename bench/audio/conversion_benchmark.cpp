// What the capture thread and the work thread spend on audio, without capture or sockets:
// converting captured buffers of 44 100 Hz stereo float (the virtual microphone's format)
// to 48 kHz mono 16-bit, and cutting the result into RTP datagrams. The figure to read is
// cpu_s_per_min: CPU seconds for each minute of input audio.

#include "audio/rtp_packetiser.h"
#include "audio/sample_converter.h"
#include "platform/datagram_connection.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr double inputRate = 44100;
constexpr ondrevo::AudioFormat input{inputRate, ondrevo::SampleFormat::float32le, 2};

// One second of a 440 Hz tone with a little noise in both channels, as little-endian
// float bytes; buffers are cut from it round and round.
std::vector<std::uint8_t> signal()
{
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0F, 0.01F);
    std::vector<std::uint8_t> bytes;
    for (int n = 0; n < static_cast<int>(inputRate); ++n) {
        const auto tone =
            static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * n / inputRate));
        for (int channel = 0; channel < 2; ++channel) {
            const float value = tone + noise(random);
            std::uint8_t raw[4];
            std::memcpy(raw, &value, 4);
            bytes.insert(bytes.end(), raw, raw + 4);
        }
    }
    return bytes;
}

class CountingSink final : public ondrevo::PacketSink {
public:
    void send(const ondrevo::CapturedPacket& packet) override
    {
        benchmark::DoNotOptimize(packet.datagram.data());
        bytes += packet.datagram.size();
    }
    std::size_t bytes = 0;
};

void perMinuteOfInput(benchmark::State& state, std::size_t frames)
{
    // Minutes of input per iteration; inverted against CPU time, the counter reads as CPU
    // seconds per minute of input.
    state.counters["cpu_s_per_min"] = benchmark::Counter(
        static_cast<double>(frames) / inputRate / 60.0,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The capture thread's part: one captured buffer of `state.range(0)` frames converted.
void Convert(benchmark::State& state)
{
    const auto frames = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint8_t> source = signal();
    const std::size_t bufferBytes = frames * input.bytesPerFrame();
    auto converter = ondrevo::SampleConverter::make(input);
    std::size_t at = 0;
    for (auto _ : state) {
        if (at + bufferBytes > source.size()) {
            at = 0;
        }
        auto out = converter->convert(std::span(source).subspan(at, bufferBytes));
        benchmark::DoNotOptimize(out);
        at += bufferBytes;
    }
    perMinuteOfInput(state, frames);
}

// Conversion and packetising together, as the stream does them for each captured buffer.
void ConvertAndPacketise(benchmark::State& state)
{
    const auto frames = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint8_t> source = signal();
    const std::size_t bufferBytes = frames * input.bytesPerFrame();
    auto converter = ondrevo::SampleConverter::make(input);
    CountingSink sink;
    ondrevo::RtpPacketiser packetiser(0x12345678);
    packetiser.activate(sink);
    std::size_t at = 0;
    for (auto _ : state) {
        if (at + bufferBytes > source.size()) {
            at = 0;
        }
        const auto out = converter->convert(std::span(source).subspan(at, bufferBytes));
        if (out) {
            packetiser.send(*out, {});
        }
        at += bufferBytes;
    }
    perMinuteOfInput(state, frames);
    state.counters["datagrams_per_s_of_input"] = benchmark::Counter(
        static_cast<double>(sink.bytes) / ondrevo::RtpPacketiser::packetSize /
        (static_cast<double>(frames) * static_cast<double>(state.iterations()) / inputRate));
}

// Packetising alone: 48 kHz mono bytes in chunks of what 1024 captured frames become.
void Packetise(benchmark::State& state)
{
    std::vector<std::uint8_t> chunk(1114 * 2, 0x5A);
    CountingSink sink;
    ondrevo::RtpPacketiser packetiser(0x12345678);
    packetiser.activate(sink);
    for (auto _ : state) {
        packetiser.send(chunk, {});
    }
    perMinuteOfInput(state, 1024);
}

} // namespace

// 1024 frames is what the stream asks the audio server for; the others show how much of
// the cost is per buffer rather than per sample.
BENCHMARK(Convert)->Arg(256)->Arg(1024)->Arg(4096);
BENCHMARK(ConvertAndPacketise)->Arg(256)->Arg(1024)->Arg(4096);
BENCHMARK(Packetise);

BENCHMARK_MAIN();
