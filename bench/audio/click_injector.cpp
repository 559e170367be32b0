// Plays silence with a short click every 1013 ms into the default sink of the audio server
// (in the benchmark, the sink whose monitor is the virtual microphone), and writes the
// moment each click is played, on the monotonic clock, to a file, one per line.
//
// The period is a prime number of milliseconds, so it is no multiple of the 10 ms packet, of
// this program's 5 ms writes, or of any graph cycle (5.33 ms at 256 frames and 48 kHz comes
// back to a whole millisecond every 16 ms; 1013 = 63 * 16 + 5): successive clicks step 3 ms
// through the packet and 5 ms through three such cycles, both steps prime to their length, so
// the clicks of a 30 s stream fall at every millisecond of a packet three times over. The
// error of a click's time, which depends on where it falls against the server's own blocks,
// is then alike for every stream, and so is where a click falls in a packet. Each click
// starts at the frame nearest to its moment, whichever 5 ms write that is in.
//
//   click_injector --out FILE [--seconds S]
//
// The playback buffer is kept short (20 ms) and the moment of play is the moment of writing
// plus the server's reported playback latency, so the times are good to a few milliseconds;
// the same error applies to every stream measured against them.

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t rate = 44100;
constexpr std::uint8_t channels = 2;
constexpr std::size_t chunkFrames = rate / 200;  // 5 ms a write
constexpr std::size_t clickFrames = rate / 1000; // 1 ms of click
constexpr double clickPeriodS = 1.013;
// The first second is silence, so that the stream settles before the first click.
constexpr std::size_t firstClickFrame = rate;

// The frame at which click k starts.
std::size_t clickFrame(std::size_t k)
{
    return firstClickFrame +
           static_cast<std::size_t>(std::llround(static_cast<double>(k) * clickPeriodS * rate));
}

std::atomic<bool> stopRequested{false};

void requestStop(int)
{
    stopRequested = true;
}

long long nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

int main(int argc, char* argv[])
{
    std::string out;
    double seconds = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--out") {
            out = argv[i + 1];
        } else if (name == "--seconds") {
            seconds = std::stod(argv[i + 1]);
        }
    }
    if (out.empty()) {
        std::fprintf(stderr, "usage: click_injector --out FILE [--seconds S]\n");
        return 64;
    }
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);

    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, channels};
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(20'000, &spec));
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(5'000, &spec));
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "ondrevo-bench-clicks", PA_STREAM_PLAYBACK, nullptr,
                                      "clicks", &spec, nullptr, &attributes, &error);
    if (stream == nullptr) {
        std::fprintf(stderr, "click_injector: %s\n", pa_strerror(error));
        return 1;
    }

    std::ofstream clicks(out);
    std::vector<float> data(chunkFrames * channels);
    const long long deadline = seconds > 0 ? nowNs() + static_cast<long long>(seconds * 1e9) : 0;
    std::size_t next = 0; // the next click to start
    for (std::size_t start = 0; !stopRequested && (deadline == 0 || nowNs() < deadline);
         start += chunkFrames) {
        // A click may begin in one write and end in the next.
        std::optional<std::size_t> startsAt;
        for (std::size_t f = 0; f < chunkFrames; ++f) {
            const std::size_t frame = start + f;
            if (frame == clickFrame(next)) {
                startsAt = f;
                ++next;
            }
            const bool loud = next > 0 && frame - clickFrame(next - 1) < clickFrames;
            for (std::size_t c = 0; c < channels; ++c) {
                data[f * channels + c] = loud ? 0.9F : 0.0F;
            }
        }
        if (pa_simple_write(stream, data.data(), data.size() * sizeof(float), &error) < 0) {
            std::fprintf(stderr, "click_injector: %s\n", pa_strerror(error));
            break;
        }
        if (startsAt) {
            // The latency is until the last frame just written plays; the click is that many
            // frames before it.
            const pa_usec_t latency = pa_simple_get_latency(stream, &error);
            const long long beforeLastNs =
                static_cast<long long>(chunkFrames - *startsAt) * 1'000'000'000LL / rate;
            clicks << nowNs() + static_cast<long long>(latency) * 1000 - beforeLastNs << '\n'
                   << std::flush;
        }
    }
    pa_simple_free(stream);
    return 0;
}
