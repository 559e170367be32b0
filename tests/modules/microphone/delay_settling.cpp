/*
 * Turns a recording into one level per datagram, then reduces the levels to medians over time
 * windows that every later figure is built from. The windows before the stall give the reference
 * level and its wander, and these must be known before the scan forward from the stall's end can
 * judge a window as back. The scan stops at the first such window.
 */
#include "delay_settling.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace ondrevo::test {

namespace {

struct Level {
    std::int64_t arrivalNs;
    double ms;
};

std::optional<double> median(std::vector<double> values)
{
    if (values.empty()) {
        return std::nullopt;
    }
    // For an even count this is the upper of the two middle values: of four, the third smallest.
    // The values are reordered, hence the copy.
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

std::optional<double> medianBetween(const std::vector<Level>& levels, std::int64_t fromNs,
                                    std::int64_t toNs)
{
    std::vector<double> values;
    for (const auto& level : levels) {
        if (level.arrivalNs >= fromNs && level.arrivalNs < toNs) {
            values.push_back(level.ms);
        }
    }
    return median(std::move(values));
}

} // namespace

Settling analyseSettling(const std::vector<Datagram>& datagrams, std::int64_t stallStartNs,
                         std::int64_t stallEndNs, double toleranceMs, double windowMs,
                         double levelStepMs)
{
    Settling result;
    std::vector<Level> levels;
    std::uint32_t previous = 0;
    std::int64_t unwrapped = 0;
    for (const auto& d : datagrams) {
        if (d.bytes.size() < 12) {
            continue;
        }
        const std::uint32_t timestamp = std::uint32_t{d.bytes[4]} << 24 |
                                        std::uint32_t{d.bytes[5]} << 16 |
                                        std::uint32_t{d.bytes[6]} << 8 | d.bytes[7];
        // The signed difference carries the count across the 32-bit wrap: from 0xFFFFFF00 to
        // 0x000000E0 is +480, or 10 ms. A reordered datagram steps back. The first one counts as
        // zero.
        unwrapped += levels.empty() ? 0 : static_cast<std::int32_t>(timestamp - previous);
        previous = timestamp;
        const double rtpMs = static_cast<double>(unwrapped) / 48.0;
        levels.push_back({d.arrivalNs, static_cast<double>(d.arrivalNs) / 1e6 - rtpMs});
    }
    result.datagrams = levels.size();
    if (levels.empty()) {
        return result;
    }
    constexpr std::int64_t second = 1'000'000'000;
    const auto window = static_cast<std::int64_t>(windowMs * 1e6);
    const auto before = medianBetween(levels, stallStartNs - window, stallStartNs);
    const auto secondBefore = medianBetween(levels, stallStartNs - second, stallStartNs);
    // With no level before the stall there is nothing to compare with, so settledAfterMs stays -1.
    if (!before || !secondBefore) {
        return result;
    }
    result.levelBeforeMs = *before;
    for (std::int64_t from = stallStartNs - second; from + window <= stallStartNs; from += window) {
        if (const auto level = medianBetween(levels, from, from + window)) {
            result.wanderMs = std::max(result.wanderMs, std::abs(*level - *secondBefore));
        }
    }
    // Takes the last datagram as the latest, so the recording must be in order of arrival.
    const std::int64_t lastNs = levels.back().arrivalNs;
    constexpr std::int64_t traceHop = 100'000'000;
    for (std::int64_t from = stallStartNs - second;
         from + window <= std::min(lastNs + 1, stallEndNs + 3 * second); from += traceHop) {
        if (const auto level = medianBetween(levels, from, from + window)) {
            result.trace.push_back(
                {static_cast<double>(from - stallEndNs) / 1e9, *level - *before});
        }
    }
    if (const auto later = medianBetween(levels, lastNs - second, lastNs + 1)) {
        result.levelLaterMs = *later;
    }
    const double tolerance = toleranceMs + result.wanderMs;
    // At least 1 ns, or a tiny window would keep the scan from advancing.
    const std::int64_t hop = std::max<std::int64_t>(1, window / 4);
    for (std::int64_t from = stallEndNs; from + window <= lastNs + 1; from += hop) {
        const auto level = medianBetween(levels, from, from + window);
        if (!level) {
            continue; // nothing arrived: the stall itself, or a gap the report judges
        }
        result.peakMs = std::max(result.peakMs, *level - *before);
        result.levelBackMs = *level;
        const double shift = *level - *before;
        // With a 5.33 ms step, a 12 ms shift is two steps and 1.33 ms over. A negative shift
        // counts as no steps, so its whole size is held against the tolerance.
        const long steps = levelStepMs > 0 ? std::max(0L, std::lround(shift / levelStepMs)) : 0L;
        result.steps = steps;
        if (std::abs(shift - static_cast<double>(steps) * levelStepMs) <= tolerance) {
            // Measured to the window's end, so an immediate return with 200 ms windows reads 200,
            // not 0.
            result.settledAfterMs = static_cast<double>(from + window - stallEndNs) / 1e6;
            return result;
        }
    }
    return result;
}

} // namespace ondrevo::test
