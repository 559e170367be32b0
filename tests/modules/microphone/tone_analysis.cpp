#include "tone_analysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace ondrevo::test {

namespace {

std::vector<double> hann(std::span<const double> samples)
{
    std::vector<double> windowed(samples.size());
    const double n = static_cast<double>(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / n);
        windowed[i] = samples[i] * w;
    }
    return windowed;
}

// Squared magnitude of the signal's DFT at one frequency (Goertzel recurrence).
double power(const std::vector<double>& x, double hz, double rate)
{
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * hz / rate);
    double s1 = 0.0;
    double s2 = 0.0;
    for (const double v : x) {
        const double s = v + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

double bestIn(const std::vector<double>& x, double rate, double from, double to, double step)
{
    double best = from;
    double bestPower = -1.0;
    for (double hz = from; hz <= to; hz += step) {
        const double p = power(x, hz, rate);
        if (p > bestPower) {
            bestPower = p;
            best = hz;
        }
    }
    return best;
}

} // namespace

double ToneAnalysis::dominantFrequency(std::span<const double> samples, double rate, double lowHz,
                                       double highHz)
{
    if (samples.empty() ||
        std::all_of(samples.begin(), samples.end(), [](double v) { return v == 0.0; })) {
        return 0.0;
    }
    // A coarse scan over a quarter second finds the peak's neighbourhood cheaply; the fine
    // scan over the whole signal then resolves it to a tenth of a hertz.
    const std::size_t quarter = std::min(samples.size(), static_cast<std::size_t>(rate / 4.0));
    const std::vector<double> shortWindow = hann(samples.first(quarter));
    const double coarseStep = std::max(1.0, rate / static_cast<double>(quarter) / 2.0);
    const double coarse = bestIn(shortWindow, rate, lowHz, highHz, coarseStep);
    const std::vector<double> full = hann(samples);
    return bestIn(full, rate, std::max(lowHz, coarse - 2.0 * coarseStep),
                  std::min(highHz, coarse + 2.0 * coarseStep), 0.1);
}

double ToneAnalysis::toneFraction(std::span<const double> samples, double hz, double rate)
{
    if (samples.empty()) {
        return 0.0;
    }
    double energy = 0.0;
    for (const double v : samples) {
        energy += v * v;
    }
    if (energy == 0.0) {
        return 0.0;
    }
    const std::vector<double> windowed = hann(samples);
    double windowSum = 0.0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        windowSum += 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                          static_cast<double>(samples.size()));
    }
    // A sinusoid of amplitude A gives |X| = A * sum(w) / 2 at its own frequency, and has the
    // mean power A^2 / 2.
    const double amplitude = 2.0 * std::sqrt(std::max(0.0, power(windowed, hz, rate))) / windowSum;
    const double meanPower = energy / static_cast<double>(samples.size());
    return (amplitude * amplitude / 2.0) / meanPower;
}

} // namespace ondrevo::test
