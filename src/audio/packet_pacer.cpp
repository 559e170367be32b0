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
        // A datagram that had to wait shows the grid behind the arrivals: the next slot comes
        // a little sooner. On time, the grid keeps its phase; late, it moves to now.
        const bool held = due > head.arrival;
        out_->send(head.bytes);
        waiting_.pop_front();
        const Clock::time_point sent = now - due <= lateTolerance ? due : now;
        next_ = sent + period - (held ? catchUp : std::chrono::nanoseconds(0));
        haveGrid_ = true;
    }
}

} // namespace ondrevo
