#include "audio/packet_pacer.h"

#include <algorithm>
#include <utility>

namespace ondrevo {

PacketPacer::PacketPacer(Now now, Schedule schedule)
    : now_(std::move(now)), schedule_(std::move(schedule))
{}

void PacketPacer::activate(DatagramSink& out)
{
    out_ = &out;
}

void PacketPacer::reset()
{
    out_ = nullptr;
    waiting_.clear();
    haveGrid_ = false;
    lastLate_ = false;
    leastWait_ = std::chrono::nanoseconds::max();
    mostWait_ = std::chrono::nanoseconds::min();
    slack_ = maxSlack;
    sentInWindow_ = 0;
}

void PacketPacer::send(std::span<const std::uint8_t> datagram)
{
    if (out_ == nullptr) {
        return;
    }
    waiting_.push_back(Waiting{now_(), {datagram.begin(), datagram.end()}});
    if (!timerSet_) {
        release();
    }
}

void PacketPacer::release()
{
    timerSet_ = false;
    if (out_ == nullptr) {
        return;
    }
    while (!waiting_.empty()) {
        const Clock::time_point now = now_();
        const Waiting& head = waiting_.front();
        const Clock::time_point due = haveGrid_ ? std::min(next_, head.arrival + maxHold) : now;
        if (due > now) {
            timerSet_ = true;
            schedule_(due - now);
            return;
        }
        // Lateness is the arrival's, never the timer's: a timer that fires late (a busy
        // machine) sends late, but the grid keeps its phase, or every late wake-up would add
        // its lateness to the delay for good. For the same reason the wait counted is the
        // one the grid asked for, not the one the timer made.
        const bool late = head.arrival - due > lateTolerance;
        const std::chrono::nanoseconds waited =
            std::max<std::chrono::nanoseconds>(due - head.arrival, std::chrono::nanoseconds(0));
        const Clock::time_point arrival = head.arrival;
        out_->send(head.bytes);
        waiting_.pop_front();
        // On time, the grid keeps its phase. Late, it keeps it too, unless the one before
        // was late as well and this one did not come hard on its heels: a stall (a busy
        // machine, a server that was held up) makes a late datagram and then a quick
        // catch-up of the ones behind it, which go at once, after which arrivals are back
        // on the grid; arrivals that stay late at the usual spacing have shifted for good,
        // and the grid moves to them. Moving it for a stall would hold every datagram
        // after it by the stall's length until the grid had crept back.
        const bool catchingUp = haveGrid_ && arrival - lastArrival_ < period - lateTolerance;
        const bool shifted = late && lastLate_ && !catchingUp;
        next_ = (shifted ? arrival : due) + period;
        lastArrival_ = arrival;
        lastLate_ = late;
        // A late one has moved the grid or kept it; counting its wait of nothing would
        // move the grid later once more, and a stream with late stragglers would ratchet
        // its delay up.
        if (!late) {
            leastWait_ = std::min(leastWait_, waited);
            mostWait_ = std::max(mostWait_, waited);
        }
        if (++sentInWindow_ == window) {
            if (leastWait_ != std::chrono::nanoseconds::max()) {
                // The spread is measured against the grid of this window, before it moves.
                // A datagram held by `maxHold` rather than its slot waited for a backlog,
                // not for its arrival's unevenness, and the same holds of its neighbours:
                // their spread says nothing then.
                const std::chrono::nanoseconds spread = mostWait_ - leastWait_;
                if (mostWait_ < maxHold) {
                    slack_ = std::clamp<std::chrono::nanoseconds>(
                        spread - lateTolerance, std::chrono::nanoseconds(0), maxSlack);
                }
                next_ -= std::clamp<std::chrono::nanoseconds>((leastWait_ - slack_) / 2, -maxStep,
                                                              maxStep);
            }
            leastWait_ = std::chrono::nanoseconds::max();
            mostWait_ = std::chrono::nanoseconds::min();
            sentInWindow_ = 0;
        }
        haveGrid_ = true;
    }
}

} // namespace ondrevo
