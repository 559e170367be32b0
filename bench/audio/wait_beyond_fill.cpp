#include "wait_beyond_fill.h"

#include "audio/stream_format.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace ondrevo::bench {

namespace {

constexpr std::size_t headerSize = 12;
constexpr double nsPerSample = 1e9 / ondrevo::stream_format::rate;

// A datagram as the sender's clock sees it: its first sample's position on the RTP clock,
// unwrapped from the 32-bit timestamps, and how many samples it carries.
struct Packet {
    std::int64_t arrivalNs = 0;
    std::int64_t position = 0;
    std::size_t samples = 0;
    const std::vector<std::uint8_t>* bytes = nullptr;
};

struct Click {
    std::int64_t position = 0; // of its first loud sample
    double offsetNs = 0.0;     // when it was played, less that position's time on the RTP clock
};

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
           (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]};
}

std::int16_t sample(const std::vector<std::uint8_t>& b, std::size_t index)
{
    const std::size_t at = headerSize + 2 * index;
    return static_cast<std::int16_t>((b[at] << 8) | b[at + 1]);
}

// Nearest rank, as the stream report has it.
double percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const auto rank =
        static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

std::vector<Packet> packets(const std::vector<test::Datagram>& datagrams)
{
    std::vector<Packet> out;
    std::uint32_t previous = 0;
    std::int64_t position = 0;
    for (const test::Datagram& d : datagrams) {
        if (d.bytes.size() < headerSize) {
            continue;
        }
        const std::uint32_t timestamp = be32(d.bytes, 4);
        // A signed step: a sender's timestamps may start anywhere and wrap past 2^32.
        if (!out.empty()) {
            position += static_cast<std::int32_t>(timestamp - previous);
        }
        previous = timestamp;
        out.push_back({d.arrivalNs, position, (d.bytes.size() - headerSize) / 2, &d.bytes});
    }
    return out;
}

std::vector<Click> clicks(const std::vector<Packet>& stream, const std::vector<std::int64_t>& times,
                          const WaitBeyondFill::Options& options)
{
    const auto limit = static_cast<int>(options.threshold * 32768.0);
    std::vector<Click> found;
    for (const std::int64_t t : times) {
        auto p =
            std::lower_bound(stream.begin(), stream.end(), t - options.searchBeforeNs,
                             [](const Packet& a, std::int64_t at) { return a.arrivalNs < at; });
        bool seen = false;
        for (; !seen && p != stream.end() && p->arrivalNs <= t + options.searchAfterNs; ++p) {
            for (std::size_t i = 0; i < p->samples; ++i) {
                if (std::abs(sample(*p->bytes, i)) > limit) {
                    const std::int64_t position = p->position + static_cast<std::int64_t>(i);
                    found.push_back({position, static_cast<double>(t) -
                                                   static_cast<double>(position) * nsPerSample});
                    seen = true;
                    break;
                }
            }
        }
    }
    std::sort(found.begin(), found.end(),
              [](const Click& a, const Click& b) { return a.position < b.position; });
    return found;
}

double median(std::vector<double> values)
{
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// How fast the clicks' offset moves along the RTP clock: the sender's sample clock and the
// clicks' drift apart by a few hundred ppm (seen on a PulseAudio null sink), which would
// leave the packets at either end of the stream, anchored by clicks on one side only,
// milliseconds off. Theil-Sen over the whole stream, the median of the slopes between every
// two clicks, so that neither a stray click nor a step (lost samples: it steepens only the
// pairs across it, fewer than half) moves it much.
double driftSlope(const std::vector<Click>& sorted)
{
    std::vector<double> slopes;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        for (std::size_t j = i + 1; j < sorted.size(); ++j) {
            if (sorted[j].position != sorted[i].position) {
                slopes.push_back((sorted[j].offsetNs - sorted[i].offsetNs) /
                                 static_cast<double>(sorted[j].position - sorted[i].position));
            }
        }
    }
    return slopes.empty() ? 0.0 : median(std::move(slopes));
}

// The offset at `position`: the median of what the `count` clicks nearest to it (or all
// there are) say, each carried along the drift to `position`.
double anchorAt(const std::vector<Click>& sorted, double slope, std::int64_t position,
                std::size_t count)
{
    count = std::min(count, sorted.size());
    auto lo = static_cast<std::size_t>(
        std::lower_bound(sorted.begin(), sorted.end(), position,
                         [](const Click& c, std::int64_t at) { return c.position < at; }) -
        sorted.begin());
    std::size_t hi = lo;
    while (hi - lo < count) {
        const bool takeLower =
            hi == sorted.size() ||
            (lo > 0 && position - sorted[lo - 1].position <= sorted[hi].position - position);
        takeLower ? --lo : ++hi;
    }
    std::vector<double> at;
    at.reserve(count);
    for (std::size_t k = lo; k < hi; ++k) {
        at.push_back(sorted[k].offsetNs +
                     slope * static_cast<double>(position - sorted[k].position));
    }
    return median(std::move(at));
}

} // namespace

WaitBeyondFill::Result WaitBeyondFill::measure(const std::vector<test::Datagram>& datagrams,
                                               const std::vector<std::int64_t>& clicksNs,
                                               const Options& options)
{
    Result result;
    const std::vector<Packet> stream = packets(datagrams);
    const std::vector<Click> anchors = clicks(stream, clicksNs, options);
    result.clicks = anchors.size();
    if (anchors.empty()) {
        return result;
    }
    const double slope = driftSlope(anchors);
    std::vector<double> stray;
    double lowest = 0.0;
    double highest = 0.0;
    for (const Click& c : anchors) {
        const double anchor = anchorAt(anchors, slope, c.position, options.anchorClicks);
        stray.push_back(std::abs(c.offsetNs - anchor) / 1e6);
        lowest = &c == &anchors.front() ? anchor : std::min(lowest, anchor);
        highest = &c == &anchors.front() ? anchor : std::max(highest, anchor);
    }
    result.anchorSpreadMs = percentile(stray, 99.0);
    result.anchorDriftMs = (highest - lowest) / 1e6;
    result.rtpClockPpm = -slope / nsPerSample * 1e6;

    std::vector<double> waits;
    for (const Packet& p : stream) {
        if (p.samples == 0 || p.arrivalNs < stream.front().arrivalNs + options.settleNs) {
            continue;
        }
        const std::int64_t last = p.position + static_cast<std::int64_t>(p.samples) - 1;
        const double playedNs = anchorAt(anchors, slope, last, options.anchorClicks) +
                                static_cast<double>(last) * nsPerSample;
        waits.push_back((static_cast<double>(p.arrivalNs) - playedNs) / 1e6);
    }
    result.packets = waits.size();
    result.p50Ms = percentile(waits, 50.0);
    result.p99Ms = percentile(waits, 99.0);
    result.maxMs = waits.empty() ? 0.0 : *std::max_element(waits.begin(), waits.end());
    return result;
}

} // namespace ondrevo::bench
