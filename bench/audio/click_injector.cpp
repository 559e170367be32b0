// Plays silence with a short click every 600 ms into the default sink of the audio server
// (in the benchmark, the sink whose monitor is the virtual microphone), and writes the
// moment each click is played, on the monotonic clock, to a file, one per line.
//
//   click_injector --out FILE [--seconds S]
//
// The playback buffer is kept short (20 ms) and the moment of play is the moment of writing
// plus the server's reported playback latency, so the times are good to a few milliseconds;
// the same error applies to every stream measured against them.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t rate = 44100;
constexpr std::uint8_t channels = 2;
constexpr std::size_t chunkFrames = rate / 200;  // 5 ms a write
constexpr std::size_t clickFrames = rate / 1000; // 1 ms of click
constexpr std::size_t chunksBetweenClicks = 120; // 600 ms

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
    std::vector<float> silence(chunkFrames * channels, 0.0F);
    std::vector<float> click = silence;
    for (std::size_t i = 0; i < clickFrames * channels; ++i) {
        click[i] = 0.9F;
    }
    const long long deadline = seconds > 0 ? nowNs() + static_cast<long long>(seconds * 1e9) : 0;
    for (std::size_t chunk = 0; !stopRequested && (deadline == 0 || nowNs() < deadline); ++chunk) {
        // The first second is silence, so that the stream settles before the first click.
        const bool withClick = chunk >= 200 && chunk % chunksBetweenClicks == 0;
        const std::vector<float>& data = withClick ? click : silence;
        if (pa_simple_write(stream, data.data(), data.size() * sizeof(float), &error) < 0) {
            std::fprintf(stderr, "click_injector: %s\n", pa_strerror(error));
            break;
        }
        if (withClick) {
            // The latency is until the last frame just written plays; the click is the
            // chunk's first frame.
            const pa_usec_t latency = pa_simple_get_latency(stream, &error);
            const long long chunkNs = static_cast<long long>(chunkFrames) * 1'000'000'000LL / rate;
            clicks << nowNs() + static_cast<long long>(latency) * 1000 - chunkNs << '\n'
                   << std::flush;
        }
    }
    pa_simple_free(stream);
    return 0;
}
