#include "audio/packet_pacer.h"

#include <algorithm>
#include <utility>

namespace ondrevo {

namespace {

constexpr std::chrono::milliseconds maxStep(1);

} // namespace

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
    leastWait_ = std::chrono::nanoseconds::max();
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
        const std::chrono::nanoseconds waited = std::max(now, due) - head.arrival;
        out_->send(head.bytes);
        waiting_.pop_front();
        // On time, the grid keeps its phase; late, it moves to now.
        const bool late = now - due > lateTolerance;
        next_ = (late ? now : due) + period;
        // A late one has moved the grid to itself already; counting its wait of nothing
        // would move the grid later once more, and a stream with late stragglers would
        // ratchet its delay up.
        if (!late) {
            leastWait_ = std::min(leastWait_, waited);
        }
        if (++sentInWindow_ == window) {
            // Half the distance to `slack`, by at most a millisecond, so that no interval
            // grows by more.
            if (leastWait_ != std::chrono::nanoseconds::max()) {
                next_ -= std::clamp<std::chrono::nanoseconds>((leastWait_ - slack) / 2,
                                                              -std::chrono::nanoseconds(maxStep),
                                                              std::chrono::nanoseconds(maxStep));
            }
            leastWait_ = std::chrono::nanoseconds::max();
            sentInWindow_ = 0;
        }
        haveGrid_ = true;
    }
}

} // namespace ondrevo
