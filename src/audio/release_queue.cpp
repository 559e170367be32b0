#include "audio/release_queue.h"

#include <algorithm>
#include <utility>

namespace ondrevo {

ReleaseQueue::ReleaseQueue(Now now, Schedule schedule)
    : now_(std::move(now)), schedule_(std::move(schedule))
{}

void ReleaseQueue::activate(DatagramSink& out)
{
    out_ = &out;
}

void ReleaseQueue::reset()
{
    out_ = nullptr;
    waiting_.clear();
}

void ReleaseQueue::push(Clock::time_point slot, Clock::time_point arrival,
                        std::span<const std::uint8_t> datagram)
{
    if (out_ == nullptr) {
        return;
    }
    waiting_.push_back(
        Waiting{std::min(slot, arrival + maxHold), {datagram.begin(), datagram.end()}});
    if (!timerSet_) {
        release();
    }
}

void ReleaseQueue::release()
{
    timerSet_ = false;
    if (out_ == nullptr) {
        return;
    }
    while (!waiting_.empty()) {
        const Waiting& head = waiting_.front();
        // Read once per datagram, and the timer is set for the time itself: nothing between
        // this reading and the timer can make the slot late.
        if (head.due > now_()) {
            timerSet_ = true;
            schedule_(head.due);
            return;
        }
        out_->send(head.bytes);
        waiting_.pop_front();
    }
}

} // namespace ondrevo
