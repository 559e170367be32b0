#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

namespace ondrevo {

// The audio clock against the steady clock, learnt from the capture times the server gives
// with its buffers: each buffer says where frame 0 of the stream lies on the steady clock
// (its last frame's time less its position), and the clock is the earliest of those over the
// last `window`, the least delayed word, which also follows the audio clock's drift.
//
// Frames the server never delivered and nobody counted (a resume, a source switch, an
// overrun) move every later word by the gap: the old earliest would stay the clock for the
// rest of the window and place every packet that far too early. So once `reanchorAfter`
// buffers in a row lie above the earliest by more than a quantum (more than any buffer's own
// lateness), the words before them are forgotten.
//
// Lives on the stream's work thread, in the pacer.
class AudioClock {
public:
    using Clock = std::chrono::steady_clock;

    // Short enough to follow a drift of 100 ppm within 0.2 ms, long enough to hold through a
    // busy moment.
    static constexpr std::chrono::nanoseconds window = std::chrono::seconds(2);
    static constexpr int reanchorAfter = 3;

    // One buffer's word: its last frame, the `position`th of the stream (frames at the
    // stream's rate, counted from the first, the lost ones with them), was captured at `end`.
    // `quantum` is how long the server's cycle is.
    void note(Clock::time_point end, std::uint64_t position, std::chrono::nanoseconds quantum);
    void reset();

    bool known() const { return !offsets_.empty(); }
    // When the stream's `position`th frame was captured; only once known().
    Clock::time_point at(double position) const;
    // Where frame 0 lies: the clock's offset; only once known().
    std::chrono::nanoseconds offset() const { return offsets_.front().offset; }
    int reanchors() const { return reanchors_; }

private:
    struct Offset {
        Clock::time_point at;
        std::chrono::nanoseconds offset;
    };

    // Increasing offsets, each the least of those after it: the front is the window's least.
    std::deque<Offset> offsets_;
    int above_ = 0;                       // buffers in a row above the least by more than a quantum
    std::chrono::nanoseconds runLeast_{}; // the least offset of those
    int reanchors_ = 0;
};

} // namespace ondrevo
