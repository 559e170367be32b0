#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

namespace ondrevo {

// The residual delays of the last buffers (from the end of the quantum that completed a
// packet, or for a quantum cut unevenly from the packet's own last frame, to the packet
// reaching the pacer: the server's, the capture thread's and the work thread's scheduling),
// and their p99.9, which the grid waits for.
//
// Lives on the stream's work thread, in the pacer.
class ResidualWindow {
public:
    // Ten seconds of buffers of a packet each; more of shorter ones.
    static constexpr std::size_t size = 1000;

    ResidualWindow();

    void note(std::chrono::nanoseconds residual);
    void clear();

    bool empty() const { return residuals_.empty(); }
    std::size_t count() const { return residuals_.size(); }
    // By rank: the second largest, as of a full window of a thousand, also while the window
    // fills (of one, that one). A loaded machine wakes a cycle a millisecond or two late now
    // and then: that one costs its own packet, but taken for the delay it would make every
    // later packet as late for the rest of the window, a shift of the stream's level. What
    // recurs shows twice. Zero when empty.
    std::chrono::nanoseconds p999() const;
    // By rank as well: the (n / 200 + 1)th largest of n, the largest of fewer than 200, the
    // sixth of a full window; so that a few outliers among many do not count. Zero when
    // empty.
    std::chrono::nanoseconds p995() const;
    // The largest in the window; zero when empty.
    std::chrono::nanoseconds largest() const;

private:
    std::vector<std::chrono::nanoseconds> residuals_; // a ring of `size`
    std::size_t next_ = 0;
};

} // namespace ondrevo
