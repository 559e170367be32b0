#pragma once

#include <cstdint>

namespace ondrevo {

// Frames a PipeWire capture stream never received, read from the graph's own timeline: the
// driver's position (its ticks) advances by every cycle the graph runs, and cycles whose
// buffers this client never took (its data thread held up past a cycle, an xrun, a resume
// after the stream was paused) show as ticks that no frames follow. A position that jumps
// back, or ahead of the monotonic time between the readings, is a new driver's (the stream
// moved to another source) and counts nothing: the timeline starts anew.
//
// Small differences either way (a resampler's rounding, its own buffering, the two clocks'
// drift) are carried rather than counted, up to `slackSeconds` of frames: a shortfall counts
// once it adds up to that, and a surplus offsets later shortfalls up to that.
//
// Pure arithmetic; PipeWireCapture runs it on its data thread, once a cycle.
class TimelineGaps {
public:
    static constexpr double slackSeconds = 0.002;

    // One process callback: the graph's position and its time (`nowNs`, at `tickRate`
    // ticks a second), and the frames (at `frameRate`) its buffers hand over. Returns the
    // frames lost just before them.
    std::uint64_t cycle(std::uint64_t ticks, std::int64_t nowNs, double tickRate,
                        std::uint64_t frames, double frameRate);
    // Forgets the timeline: the next cycle only starts it.
    void reset() { started_ = false; }

private:
    bool started_ = false;
    std::uint64_t ticks_ = 0;
    std::int64_t nowNs_ = 0;
    double owed_ = 0; // frames the timeline advanced by that no buffer carried, not counted yet
};

} // namespace ondrevo
