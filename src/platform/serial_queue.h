#pragma once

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
};

} // namespace ondrevo
