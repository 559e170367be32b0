#include "audio/quantum_tracker.h"

#include <numeric>

namespace ondrevo {

std::chrono::nanoseconds QuantumTracker::impliedBy(std::uint64_t quantum, double inputRate,
                                                   bool uneven)
{
    if (quantum == 0 || !(inputRate > 0)) {
        return std::chrono::nanoseconds(0);
    }
    if (inputRate == stream_format::rate && !uneven) {
        // Buffers end every `quantum` frames and packets every 480: the packet ends fall on
        // every multiple of their common divisor within a buffer, the earliest that far
        // after its start.
        const std::uint64_t common =
            std::gcd(quantum, std::uint64_t{stream_format::framesPerPacket});
        return stream_format::framesToTime(static_cast<double>(quantum - common));
    }
    // Resampled, or cut unevenly, packet ends fall anywhere within a buffer.
    return stream_format::framesToTime(static_cast<double>(quantum), inputRate) -
           stream_format::framesToTime(1);
}

void QuantumTracker::reset()
{
    *this = QuantumTracker();
}

double QuantumTracker::streamFrames() const
{
    return inputRate_ > 0 ? static_cast<double>(quantum_) * stream_format::rate / inputRate_ : 0;
}

std::chrono::nanoseconds QuantumTracker::duration() const
{
    return inputRate_ > 0 ? stream_format::framesToTime(static_cast<double>(quantum_), inputRate_)
                          : std::chrono::nanoseconds(0);
}

bool QuantumTracker::note(std::uint64_t quantum, double inputRate)
{
    if (quantum == 0 || !(inputRate > 0)) {
        return false;
    }
    // Neither the quantum, nor several at once, nor one of its even parts.
    const bool newlyUneven = !uneven_ && quantum_ != 0 && inputRate == inputRate_ &&
                             quantum % quantum_ != 0 && quantum_ % quantum != 0;
    if (newlyUneven) {
        uneven_ = true;
        implied_ = impliedBy(quantum_, inputRate_, true);
    }
    if (quantum == quantum_ || quantum_ == 0) {
        candidateRepeats_ = 0;
    } else if (quantum == candidate_) {
        ++candidateRepeats_;
    } else {
        candidate_ = quantum;
        candidateRepeats_ = 1;
    }
    if (quantum_ != 0 && candidateRepeats_ < repeats) {
        return newlyUneven;
    }
    quantum_ = quantum;
    inputRate_ = inputRate;
    candidateRepeats_ = 0;
    implied_ = impliedBy(quantum, inputRate, uneven_);
    return true;
}

} // namespace ondrevo
