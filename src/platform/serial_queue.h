#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace ondrevo {

// Wakes a serial queue from any thread, an audio server's real-time one included: raise()
// takes no lock, allocates nothing and never waits. Each raise makes the queue run the handler
// the signal was made with, on the queue's thread, once for any number of raises since it
// last ran. Raising after the queue has gone does nothing.
class QueueSignal {
public:
    virtual ~QueueSignal() = default;
    virtual void raise() = 0;
};

// A labelled serial work queue: items run one at a time, in submission order, on a thread of
// the queue's own. Whatever is still queued when the queue is destroyed is dropped unrun.
class SerialQueue {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~SerialQueue() = default;
    // Any thread; returns at once.
    virtual void async(std::function<void()> work) = 0;
    // Any thread but the queue's own (it would wait for itself); returns after `work` has
    // run, behind everything submitted before it.
    virtual void sync(std::function<void()> work) = 0;
    // The queue's own thread only: runs `work` on it, between other items, once `when` has
    // come and as soon after that as the thread is free. A timer, not a wait: the queue goes
    // on running other items meanwhile. The time is absolute, so that a caller that read the
    // clock to place it loses nothing to a pre-emption before the timer is set.
    virtual void at(Clock::time_point when, std::function<void()> work) = 0;
    // Any thread but the queue's own: a signal whose raises run `onRaised` on the queue's
    // thread, between other items, for as long as the queue lives.
    virtual std::shared_ptr<QueueSignal> signal(std::function<void()> onRaised) = 0;
};

} // namespace ondrevo
