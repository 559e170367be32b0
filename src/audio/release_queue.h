#pragma once

#include "platform/datagram_connection.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <vector>

namespace ondrevo {

// The datagrams that wait for their slots, sent in arrival order, unchanged: each leaves at
// its slot, at once when that has passed, and never later than `maxHold` after it arrived.
// `schedule` arranges for release() to be called at a time (a timer of the work thread,
// never a wait); one such timer is asked for at a time.
//
// Lives on the stream's work thread, in the pacer.
class ReleaseQueue {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    using Schedule = std::function<void(Clock::time_point when)>;

    // No datagram waits longer, whatever its slot says: a work thread that was held up for
    // long, or a clock that jumped, must not hold the stream back for good.
    static constexpr std::chrono::nanoseconds maxHold = std::chrono::milliseconds(50);

    ReleaseQueue(Now now, Schedule schedule);

    // Sends from now on to `out`, which must outlive the next reset().
    void activate(DatagramSink& out);
    // Drops what waits; sends nothing until activated again.
    void reset();

    // Queues `datagram`, which reached the pacer at `arrival`, for `slot`, and sends what is
    // due unless a timer is already set for it.
    void push(Clock::time_point slot, Clock::time_point arrival,
              std::span<const std::uint8_t> datagram);
    // Sends what is due and arranges to be called again for the rest.
    void release();

    std::size_t waiting() const { return waiting_.size(); }

private:
    struct Waiting {
        Clock::time_point due;
        std::vector<std::uint8_t> bytes;
    };

    const Now now_;
    const Schedule schedule_;
    DatagramSink* out_ = nullptr;
    std::deque<Waiting> waiting_;
    bool timerSet_ = false;
};

} // namespace ondrevo
