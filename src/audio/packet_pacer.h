#pragma once

#include "platform/datagram_connection.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <vector>

namespace ondrevo {

// Lets datagrams leave on an even grid, one every `period`, however unevenly they arrive: an
// audio server that hands over capture in chunks longer than a packet makes the packetiser
// emit bursts, and a receiver's jitter buffer has to absorb each burst as delay.
//
// A datagram that arrives when its slot on the grid has come (or has passed) leaves at once.
// A late one keeps the grid's phase, unless arrivals stay late at their usual spacing: then
// the grid moves to them. One that arrives early waits for its slot, but never
// longer than `maxHold`, so that a backlog (the first chunk of a stream, a work thread that
// was held up) drains instead of adding to the delay for good. Every `window` datagrams the
// grid moves by half of what the least waiting datagram of the window waited beyond the
// slack (earlier) or short of it (later), by `maxStep` at most, so that no interval grows or
// shrinks by more: it settles where the latest arrivals still have the
// slack to spare, so that a little lateness (a busy server, a busy machine) does not stretch
// an interval, and it adds no more delay than that.
//
// The slack follows how unevenly datagrams arrive: the spread of the waits in the last
// window, less the lateness an interval may take anyway (`lateTolerance`), and `maxSlack`
// at most. Arrivals that are already even (a server handing over short fragments on its
// own even clock) then leave as they come, held by nothing; uneven ones (long fragments cut
// by a shorter graph cycle, which come in pairs) are held to the grid with room to spare.
//
// Order and content are kept: datagrams leave in arrival order, unchanged. Lives on the
// stream's work thread, like the packetiser; `schedule` arranges for release() to be called
// there after a delay (a timer of that thread, never a wait).
class PacketPacer final : public DatagramSink {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    using Schedule = std::function<void(std::chrono::nanoseconds delay)>;

    static constexpr std::chrono::nanoseconds period = std::chrono::milliseconds(10);
    static constexpr std::chrono::nanoseconds maxHold = std::chrono::milliseconds(20);
    static constexpr std::chrono::nanoseconds maxSlack = std::chrono::milliseconds(3);
    static constexpr std::chrono::nanoseconds maxStep = std::chrono::milliseconds(1);
    static constexpr int window = 50;
    // A datagram that arrives this much after its slot still counts as on time: an interval
    // may grow by this much without moving the grid.
    static constexpr std::chrono::nanoseconds lateTolerance = std::chrono::milliseconds(1);

    PacketPacer(Now now, Schedule schedule);

    // Sends from now on to `out`, which must outlive the next reset().
    void activate(DatagramSink& out);
    // Drops what waits and forgets the grid; sends nothing until activated again.
    void reset();

    // Takes one datagram; it leaves now or at its slot.
    void send(std::span<const std::uint8_t> datagram) override;
    // Sends what is due and arranges to be called again for the rest.
    void release();

    std::size_t waiting() const { return waiting_.size(); }
    // The room the grid keeps behind the latest arrivals, as the last window's spread set it.
    std::chrono::nanoseconds slack() const { return slack_; }

private:
    struct Waiting {
        Clock::time_point arrival;
        std::vector<std::uint8_t> bytes;
    };

    const Now now_;
    const Schedule schedule_;
    DatagramSink* out_ = nullptr;
    std::deque<Waiting> waiting_;
    Clock::time_point next_{}; // the next slot, once the first datagram has left
    bool haveGrid_ = false;
    Clock::time_point lastArrival_{}; // of the datagram that left last
    bool lastLate_ = false;
    std::chrono::nanoseconds leastWait_ = std::chrono::nanoseconds::max(); // in this window
    std::chrono::nanoseconds mostWait_ = std::chrono::nanoseconds::min();  // in this window
    std::chrono::nanoseconds slack_ = maxSlack; // until a window has shown the spread
    int sentInWindow_ = 0;
    bool timerSet_ = false;
};

} // namespace ondrevo
