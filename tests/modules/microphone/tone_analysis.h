#pragma once

#include <span>

namespace ondrevo::test {

// Frequency analysis of a mono signal, enough to tell whether a stream carries the tone
// that was played into the microphone and whether it arrives unbroken.
class ToneAnalysis {
public:
    // The frequency between lowHz and highHz with the most energy, to a tenth of a hertz
    // (0 for an empty or silent signal). Hann window over the whole signal.
    static double dominantFrequency(std::span<const double> samples, double rate, double lowHz,
                                    double highHz);

    // The share of the signal's power that a sinusoid at `hz` accounts for: close to 1 for
    // a clean tone, lower once gaps, repeats, clipping or noise are mixed in; 0 for silence.
    static double toneFraction(std::span<const double> samples, double hz, double rate);
};

} // namespace ondrevo::test
