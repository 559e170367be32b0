// The click latency with the packet's own wait taken out. A click played into the
// microphone leaves in the first datagram that carries it, once that datagram's 10 ms are
// full: a click early in a packet waits for the rest of it, one at its end does not. Where
// the clicks fall in the packets is set by when each stream happened to start, so the raw
// latency of two senders differs by up to a packet from that alone. Taking out the wait for
// the samples after the click's own leaves what the sender's capture, conversion and pacing
// add, which is what two senders can be fairly judged on.
//
//   click_delay CAPTURE CLICKS
//
// Prints "name value" lines: how many clicks were found, and the p50 of the click latency
// beyond the packet's fill and of the fill itself, in ms.

#include "rtp_capture.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t headerSize = 12;
constexpr int threshold = 32768 / 4; // a click is loud, the silence around it is not
constexpr std::int64_t beforeNs = 50'000'000;
constexpr std::int64_t afterNs = 400'000'000;

double p50(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: click_delay CAPTURE CLICKS\n");
        return 64;
    }
    const auto datagrams = ondrevo::test::RtpCapture::load(argv[1]);
    std::vector<std::int64_t> clicks;
    std::ifstream in(argv[2]);
    for (std::int64_t t = 0; in >> t;) {
        clicks.push_back(t);
    }
    std::vector<double> beyond;
    std::vector<double> fill;
    for (const std::int64_t click : clicks) {
        for (const auto& d : datagrams) {
            if (d.arrivalNs < click - beforeNs || d.arrivalNs > click + afterNs) {
                continue;
            }
            const std::size_t samples = (d.bytes.size() - std::min(d.bytes.size(), headerSize)) / 2;
            std::size_t first = samples;
            for (std::size_t i = 0; i < samples; ++i) {
                const auto value = static_cast<std::int16_t>(d.bytes[headerSize + 2 * i] << 8 |
                                                             d.bytes[headerSize + 2 * i + 1]);
                if (std::abs(value) > threshold) {
                    first = i;
                    break;
                }
            }
            if (first == samples) {
                continue;
            }
            const double latencyMs = static_cast<double>(d.arrivalNs - click) / 1e6;
            const double waitMs = static_cast<double>(samples - 1 - first) / 48.0;
            beyond.push_back(latencyMs - waitMs);
            fill.push_back(waitMs);
            break;
        }
    }
    std::printf("click_beyond_fill_p50_ms %.3f\n", p50(beyond));
    std::printf("click_fill_p50_ms %.3f\n", p50(fill));
    return 0;
}
