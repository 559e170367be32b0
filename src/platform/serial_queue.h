#pragma once

#include <chrono>
#include <functional>

namespace ondrevo {

// A labelled serial work queue: items run one at a time, in submission order, on a thread of
// the queue's own. Whatever is still queued when the queue is destroyed is dropped unrun.
class SerialQueue {
public:
    virtual ~SerialQueue() = default;
    // Any thread; returns at once.
    virtual void async(std::function<void()> work) = 0;
    // Any thread but the queue's own (it would wait for itself); returns after `work` has
    // run, behind everything submitted before it.
    virtual void sync(std::function<void()> work) = 0;
    // The queue's own thread only: runs `work` on it, between other items, once `delay` has
    // passed and as soon after that as the thread is free. A timer, not a wait: the queue
    // goes on running other items meanwhile.
    virtual void after(std::chrono::nanoseconds delay, std::function<void()> work) = 0;
};

} // namespace ondrevo
