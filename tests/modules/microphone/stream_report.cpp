/*
 * Measures a recorded list of RTP datagrams and puts what is wrong with them into sentences.
 * analyseStream walks the datagrams once for sizes, headers, sequence, timestamps, intervals and
 * jitter, then decodes the payload to measure the tone. streamProblems judges the finished report,
 * and because the expectations also decide which datagrams some figures cover, both calls need the
 * same ones. describe prints a report without judging it, and clickLatenciesMs works on the raw
 * datagrams alone. The datagrams must be in arrival order, and nothing is kept between calls.
 */
#include "stream_report.h"

#include "tone_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <sstream>

namespace ondrevo::test {

namespace {

// The samples begin right after the fixed RTP header, so a datagram of 480 samples has 12 + 480 *
// 2 = 972 bytes.
constexpr std::size_t headerSize = 12;
constexpr double sampleRate = 48000.0;

// Does not check the length: at + 3 must lie inside b. Each byte is widened before the shift
// because a promoted int could not hold a top byte of 0x80 or more shifted by 24.
std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
           (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]};
}

std::uint16_t be16(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

// Nearest-rank percentile, sorting its own copy. For 299 values and p = 99, ceil(296.01) - 1 gives
// index 296, so the two largest values do not affect the result. p must be above 0, or the index
// would fall below zero.
double percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const auto index =
        static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())) - 1.0);
    return values[std::min(index, values.size() - 1)];
}

// The pattern must take exactly one double. Text beyond 63 characters is cut off.
std::string format(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

} // namespace

std::vector<double> payloadSamples(const std::vector<Datagram>& datagrams)
{
    std::vector<double> samples;
    for (const Datagram& d : datagrams) {
        // Starting at the header's end means a datagram without payload adds nothing, and i + 1
        // leaves out an odd last byte. A lost datagram is not filled in, so the samples on either
        // side of it become neighbours.
        for (std::size_t i = headerSize; i + 1 < d.bytes.size(); i += 2) {
            // The cast restores the sign: 0x8000 becomes -32768 and then -1.0.
            const auto value = static_cast<std::int16_t>(be16(d.bytes, i));
            samples.push_back(static_cast<double>(value) / 32768.0);
        }
    }
    return samples;
}

std::vector<ToneBlock> toneBlocks(std::span<const double> samples, double hz, double hopSeconds)
{
    const std::size_t skip = std::min(samples.size(), static_cast<std::size_t>(sampleRate / 4.0));
    const auto block = static_cast<std::size_t>(sampleRate / 10.0);
    // At least one sample, since a hop of 0 would never end the loop.
    const auto hop = std::max<std::size_t>(1, static_cast<std::size_t>(sampleRate * hopSeconds));
    std::vector<ToneBlock> blocks;
    // Only whole blocks count. Three seconds are 144000 samples: with a hop of 0.1 s the blocks
    // start at 12000, 16800 and so on, 27 in all, and the last 2400 samples are not looked at.
    for (std::size_t at = skip; at + block <= samples.size(); at += hop) {
        blocks.push_back({static_cast<double>(at) / sampleRate,
                          ToneAnalysis::toneFraction(samples.subspan(at, block), hz, sampleRate)});
    }
    return blocks;
}

StreamReport analyseStream(const std::vector<Datagram>& datagrams,
                           const StreamExpectations& expected)
{
    StreamReport r;
    r.datagrams = datagrams.size();
    if (datagrams.empty()) {
        return r;
    }
    r.firstArrivalNs = datagrams.front().arrivalNs;
    r.lastArrivalNs = datagrams.back().arrivalNs;
    r.seconds = static_cast<double>(r.lastArrivalNs - r.firstArrivalNs) / 1e9;
    if (r.seconds > 0.0) {
        // n datagrams enclose n - 1 intervals: 300 of them 10 ms apart span 2.99 s, and 299 / 2.99
        // is 100 a second.
        r.ratePerSecond = static_cast<double>(datagrams.size() - 1) / r.seconds;
    }

    // Two lists, because a held interval is left out of the percentiles but still counts towards
    // the longest gap.
    std::vector<double> everyInterval;
    std::vector<double> intervals;
    // Judges an interval by the arrival that ends it. With a span from 100 to 103 ms and 5 ms of
    // slack, an arrival at 108 ms is held and one at 109 ms is not.
    const auto held = [&expected](std::int64_t arrivalNs) {
        return std::any_of(expected.heldSpans.begin(), expected.heldSpans.end(),
                           [&](const StreamExpectations::HeldSpan& span) {
                               return arrivalNs >= span.fromNs &&
                                      arrivalNs <= span.toNs + expected.heldSlackNs;
                           });
    };
    bool havePrevious = false;
    std::uint16_t previousSequence = 0;
    std::uint32_t previousTimestamp = 0;
    std::int64_t previousArrivalNs = 0;
    // The estimate starts at 0 and moves a sixteenth of the way each step: a constant deviation of
    // 10 ms gives 0.625, then about 1.211.
    double jitter = 0.0;
    double jitterSum = 0.0;
    std::size_t jitterCount = 0;
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        const Datagram& d = datagrams[i];
        ++r.sizes[d.bytes.size()];
        // Intervals run between neighbouring arrivals, even when one is too short to have a
        // header. The jitter below instead runs from the last datagram whose header could be read.
        if (i > 0) {
            const double interval =
                static_cast<double>(d.arrivalNs - datagrams[i - 1].arrivalNs) / 1e6;
            everyInterval.push_back(interval);
            if (held(d.arrivalNs)) {
                ++r.intervalsHeld;
            } else {
                intervals.push_back(interval);
            }
        }
        if (expected.stoppedAtNs != 0 &&
            d.arrivalNs > expected.stoppedAtNs + expected.stopGraceNs) {
            ++r.afterStop;
        }
        // The fields read below need all 12 bytes. The previous values stay as they are, so the
        // next step is measured from the last readable header.
        if (d.bytes.size() < headerSize) {
            ++r.badHeaders;
            continue;
        }
        // 0x80 is version 2 with no padding, extension or contributing sources; 0x7F is a clear
        // marker bit with payload type 127. A mismatch is counted, but the remaining fields are
        // still checked.
        if (d.bytes[0] != 0x80 || d.bytes[1] != 0x7F) {
            ++r.badHeaders;
        }
        const std::uint16_t sequence = be16(d.bytes, 2);
        const std::uint32_t timestamp = be32(d.bytes, 4);
        r.ssrcs.insert(be32(d.bytes, 8));
        if (!havePrevious) {
            r.firstSequence = sequence;
            r.firstTimestamp = timestamp;
        } else {
            // The cast brings the int difference back to 16 bits, so going from 65535 to 0 is a
            // step of 1. Several datagrams lost in a row make one break, while swapping two
            // neighbours makes three: steps of 2, 65535 and 2.
            const auto step = static_cast<std::uint16_t>(sequence - previousSequence);
            if (step != 1) {
                ++r.sequenceGaps;
            }
            // Scaled by the step so that a loss is not reported twice: a sequence step of 2 with a
            // timestamp step of 960 is no jump.
            if (timestamp - previousTimestamp != 480U * step) {
                ++r.timestampJumps;
            }
        }
        if (havePrevious) {
            // D(i-1, i) = (Rj - Ri) - (Sj - Si), then J += (|D| - J) / 16.
            const double arrivalStep = static_cast<double>(d.arrivalNs - previousArrivalNs) / 1e6;
            // Read as signed, so a timestamp that goes back by 480 counts as -10 ms and not as
            // some 89 million ms.
            const double timestampStep =
                static_cast<double>(static_cast<std::int32_t>(timestamp - previousTimestamp)) /
                sampleRate * 1e3;
            jitter += (std::abs(arrivalStep - timestampStep) - jitter) / 16.0;
            jitterSum += jitter;
            ++jitterCount;
            r.jitterMaxMs = std::max(r.jitterMaxMs, jitter);
        }
        havePrevious = true;
        previousSequence = sequence;
        previousTimestamp = timestamp;
        previousArrivalNs = d.arrivalNs;
    }
    r.jitterMeanMs = jitterCount > 0 ? jitterSum / static_cast<double>(jitterCount) : 0.0;
    r.intervalP50Ms = percentile(intervals, 50.0);
    r.intervalP99Ms = percentile(intervals, 99.0);
    r.intervalMaxMs =
        everyInterval.empty() ? 0.0 : *std::max_element(everyInterval.begin(), everyInterval.end());

    // What arrived after the tone was taken away on purpose carries what the microphone had
    // then, not the tone.
    auto toned = datagrams.end();
    if (expected.toneUntilNs != 0) {
        // The range ends before the first datagram that arrived later than the limit; one arriving
        // exactly at it is still judged.
        toned = std::find_if(datagrams.begin(), datagrams.end(),
                             [&](const Datagram& d) { return d.arrivalNs > expected.toneUntilNs; });
    }
    const std::vector<double> all = payloadSamples({datagrams.begin(), toned});
    const std::size_t skip = std::min(all.size(), static_cast<std::size_t>(sampleRate / 4.0));
    const std::span<const double> steady = std::span<const double>(all).subspan(skip);
    if (!steady.empty()) {
        double energy = 0.0;
        for (const double v : steady) {
            energy += v * v;
        }
        // Back on the 16-bit scale that minRms uses: a sine of amplitude 0.5 gives about 11585.
        r.rms = std::sqrt(energy / static_cast<double>(steady.size())) * 32768.0;
        const std::size_t second = std::min(steady.size(), static_cast<std::size_t>(sampleRate));
        r.dominantHz =
            ToneAnalysis::dominantFrequency(steady.first(second), sampleRate, 20.0, 8000.0);
        // Takes all the samples, not steady, because toneBlocks skips the first quarter second
        // itself and counts its times from the first sample.
        const std::vector<ToneBlock> blocks = toneBlocks(all, expected.toneHz);
        // With no whole block the fraction is 0, so a recording too short to judge fails the tone
        // check instead of passing it.
        r.minToneFraction = blocks.empty() ? 0.0 : 1.0;
        for (const ToneBlock& block : blocks) {
            if (block.fraction < r.minToneFraction) {
                r.minToneFraction = block.fraction;
                r.minToneAtSeconds = block.atSeconds;
            }
        }
    }
    return r;
}

std::vector<std::string> streamProblems(const StreamReport& r, const StreamExpectations& e)
{
    std::vector<std::string> problems;
    // Returns at once, since the zeros of an empty report would set off further sentences that say
    // nothing new.
    if (r.datagrams == 0) {
        problems.emplace_back("no datagram arrived");
        return problems;
    }
    if (r.seconds < e.minSeconds) {
        problems.push_back(format("datagrams arrived over only %.2f s", r.seconds));
    }
    if (r.ratePerSecond < e.minRate || r.ratePerSecond > e.maxRate) {
        problems.push_back(format("%.1f datagrams a second", r.ratePerSecond));
    }
    for (const auto& [size, count] : r.sizes) {
        if (size != e.datagramSize) {
            problems.push_back(std::to_string(count) + " datagrams of " + std::to_string(size) +
                               " bytes");
        }
    }
    if (r.badHeaders > 0) {
        problems.push_back(std::to_string(r.badHeaders) + " datagrams with a wrong RTP header");
    }
    if (r.sequenceGaps > 0) {
        problems.push_back(std::to_string(r.sequenceGaps) + " breaks in the sequence numbers");
    }
    if (r.timestampJumps > 0) {
        problems.push_back(std::to_string(r.timestampJumps) + " timestamp steps other than 480");
    }
    // The set is empty when no datagram had a full header, and that is reported here too.
    if (r.ssrcs.size() != 1 || r.ssrcs.contains(0U)) {
        problems.push_back(std::to_string(r.ssrcs.size()) + " SSRCs (one, not 0, expected)");
    }
    if (e.fromStart && (r.firstSequence != 0 || r.firstTimestamp != 0)) {
        problems.emplace_back("the first datagram does not carry sequence 0 and timestamp 0");
    }
    if (e.toneHz > 0.0) {
        if (std::abs(r.dominantHz - e.toneHz) > e.toneToleranceHz) {
            problems.push_back(format("the dominant frequency is %.1f Hz", r.dominantHz));
        }
        if (r.minToneFraction < e.minToneFraction) {
            // Built from two calls because format takes one value and 63 characters; the first
            // part alone needs 56 with a fraction such as 0.512.
            problems.push_back(format("a 100 ms block holds only %.3f of its power in the tone",
                                      r.minToneFraction) +
                               format(" (%.2f s into the stream)", r.minToneAtSeconds));
        }
        if (r.rms < e.minRms) {
            problems.push_back(format("the signal is too quiet (RMS %.0f)", r.rms));
        }
    }
    if (e.maxIntervalP99Ms > 0.0 && r.intervalP99Ms > e.maxIntervalP99Ms) {
        problems.push_back(format("the intervals' 99th percentile is %.2f ms", r.intervalP99Ms));
    }
    if (e.maxGapMs > 0.0 && r.intervalMaxMs > e.maxGapMs) {
        problems.push_back(format("a gap of %.1f ms between datagrams", r.intervalMaxMs));
    }
    if (e.startedAtNs != 0 && r.firstArrivalNs - e.startedAtNs > e.firstWithinNs) {
        problems.push_back(format("the first datagram came %.2f s after start",
                                  static_cast<double>(r.firstArrivalNs - e.startedAtNs) / 1e9));
    }
    // The stream's sequence starts at 0, so the first one received tells how many left
    // before it; each of those was either refused by the peer or lost at the sender.
    if (e.refusedBefore >= 0 && r.firstSequence != e.refusedBefore) {
        // With a first sequence of 5 and 2 refused, 3 were lost at the sender.
        problems.push_back(std::to_string(r.firstSequence - e.refusedBefore) +
                           " datagrams lost at the sender (" + std::to_string(r.firstSequence) +
                           " before the first received, " + std::to_string(e.refusedBefore) +
                           " refused by the peer)");
    }
    if (r.afterStop > 0) {
        problems.push_back(std::to_string(r.afterStop) + " datagrams arrived after stop");
    }
    return problems;
}

std::string describe(const StreamReport& r)
{
    std::ostringstream out;
    out << "datagrams " << r.datagrams << '\n'
        << "seconds " << format("%.3f", r.seconds) << '\n'
        << "rate " << format("%.2f", r.ratePerSecond) << '\n';
    // One line for each distinct size, in ascending order, so a reader that looks lines up by name
    // must expect "size" more than once.
    for (const auto& [size, count] : r.sizes) {
        out << "size " << size << ' ' << count << '\n';
    }
    out << "bad_headers " << r.badHeaders << '\n'
        << "sequence_gaps " << r.sequenceGaps << '\n'
        << "timestamp_jumps " << r.timestampJumps << '\n'
        << "ssrcs " << r.ssrcs.size() << '\n'
        << "first_sequence " << r.firstSequence << '\n'
        << "first_timestamp " << r.firstTimestamp << '\n'
        << "dominant_hz " << format("%.1f", r.dominantHz) << '\n'
        << "min_tone_fraction " << format("%.4f", r.minToneFraction) << '\n'
        << "min_tone_at_s " << format("%.2f", r.minToneAtSeconds) << '\n'
        << "rms " << format("%.0f", r.rms) << '\n'
        << "interval_p50_ms " << format("%.3f", r.intervalP50Ms) << '\n'
        << "interval_p99_ms " << format("%.3f", r.intervalP99Ms) << '\n'
        << "interval_max_ms " << format("%.3f", r.intervalMaxMs) << '\n'
        << "intervals_held " << r.intervalsHeld << '\n'
        << "jitter_mean_ms " << format("%.3f", r.jitterMeanMs) << '\n'
        << "jitter_max_ms " << format("%.3f", r.jitterMaxMs) << '\n'
        << "after_stop " << r.afterStop << '\n'
        << "first_arrival_ns " << r.firstArrivalNs << '\n'
        << "last_arrival_ns " << r.lastArrivalNs << '\n';
    return out.str();
}

std::vector<double> clickLatenciesMs(const std::vector<Datagram>& datagrams,
                                     const std::vector<std::int64_t>& clicksNs, double threshold,
                                     double beforeMs, double afterMs)
{
    // On the 16-bit scale: a threshold of 0.25 gives 8192, and a sample must exceed it.
    const auto limit = static_cast<int>(threshold * 32768.0);
    auto loud = [limit](const Datagram& d) {
        for (std::size_t i = headerSize; i + 1 < d.bytes.size(); i += 2) {
            // Held as an int so that abs of -32768 fits.
            const int value = static_cast<std::int16_t>(be16(d.bytes, i));
            if (std::abs(value) > limit) {
                return true;
            }
        }
        return false;
    };
    std::vector<double> latencies;
    for (const std::int64_t click : clicksNs) {
        const auto from = click - static_cast<std::int64_t>(beforeMs * 1e6);
        const auto to = click + static_cast<std::int64_t>(afterMs * 1e6);
        // Arrival order makes the first match the earliest. A match ahead of the click gives a
        // negative latency, and a click without a match adds nothing, so positions in the result
        // need not line up with clicksNs.
        for (const Datagram& d : datagrams) {
            if (d.arrivalNs >= from && d.arrivalNs <= to && loud(d)) {
                latencies.push_back(static_cast<double>(d.arrivalNs - click) / 1e6);
                break;
            }
        }
    }
    return latencies;
}

} // namespace ondrevo::test
