#pragma once

#include "audio/stream_format.h"

#include <chrono>
#include <cstdint>

namespace ondrevo {

// The server's quantum, the number of frames it hands over at a time, told by the buffers'
// lengths, and what it implies for a packet's completion. A quantum counts as changed once
// `repeats` buffers in a row have the new length: a server that hands over two buffers at
// once, now and then, or splits one at the end of a memory block, changes nothing.
//
// Lives on the stream's work thread, in the pacer.
class QuantumTracker {
public:
    static constexpr int repeats = 3;

    // One buffer of `quantum` frames at `inputRate`; true when it made the quantum known or
    // changed it.
    bool note(std::uint64_t quantum, double inputRate);
    void reset();

    std::uint64_t quantum() const { return quantum_; }
    double inputRate() const { return inputRate_; }
    // The quantum in frames at the stream's rate, and as time; zero while unknown.
    double streamFrames() const;
    std::chrono::nanoseconds duration() const;
    // The longest completion lateness of a packet under this quantum (see impliedBy).
    std::chrono::nanoseconds implied() const { return implied_; }

    // The longest completion lateness of a packet when buffers of `quantum` frames at
    // `inputRate` carry the samples: a quantum less the frames the two lengths have in
    // common at the stream's rate, and just under a quantum when the rates differ.
    static std::chrono::nanoseconds impliedBy(std::uint64_t quantum, double inputRate);

private:
    std::uint64_t quantum_ = 0;
    double inputRate_ = stream_format::rate;
    std::uint64_t candidate_ = 0;
    int candidateRepeats_ = 0;
    std::chrono::nanoseconds implied_{0};
};

} // namespace ondrevo
