#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// What the microphone stream sends, the one place it is written: 16-bit mono samples at
// 48 kHz, 480 of them a packet, so that each datagram carries 10 ms. The receiver is set up
// for exactly this; the captures ask their servers for it, and the pacer's grid is its
// period. Header-only and free of any library, so that the captures and the benchmarks may
// include it too.
namespace ondrevo::stream_format {

inline constexpr std::uint32_t rate = 48000;
inline constexpr std::uint32_t framesPerPacket = 480;
inline constexpr std::size_t bytesPerSample = 2;
inline constexpr std::size_t payloadBytes = framesPerPacket * bytesPerSample;
inline constexpr std::chrono::nanoseconds packetDuration =
    std::chrono::nanoseconds(std::int64_t{framesPerPacket} * 1'000'000'000 / rate);

static_assert(std::int64_t{framesPerPacket} * 1'000'000'000 % rate == 0,
              "a packet lasts a whole number of nanoseconds");
static_assert(packetDuration == std::chrono::milliseconds(10));

// `frames` frames at `frameRate`, as time.
constexpr std::chrono::nanoseconds framesToTime(double frames, double frameRate = rate)
{
    const double ns = frames * 1e9 / frameRate;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(ns < 0 ? ns - 0.5 : ns + 0.5));
}

} // namespace ondrevo::stream_format
