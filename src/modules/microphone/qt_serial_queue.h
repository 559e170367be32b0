#pragma once

#include "platform/serial_queue.h"

#include <QThread>
#include <memory>
#include <string>

class QObject;

namespace ondrevo {

// A QThread with its own event loop; items are queued invocations on an object that lives
// there, so they run one at a time, in order. The thread carries the queue's label as its
// name. Timers are one timerfd and signals eventfds, each watched by the thread's event loop.
// Destroying the queue ends the thread and drops what has not run.
class QtSerialQueue final : public SerialQueue {
public:
    explicit QtSerialQueue(const std::string& label);
    ~QtSerialQueue() override;
    QtSerialQueue(const QtSerialQueue&) = delete;
    QtSerialQueue& operator=(const QtSerialQueue&) = delete;

    void async(std::function<void()> work) override;
    void sync(std::function<void()> work) override;
    void at(Clock::time_point when, std::function<void()> work) override;
    std::shared_ptr<QueueSignal> signal(std::function<void()> onRaised) override;

private:
    class Timers;
    class Signal;
    class Watch;

    QThread thread_;
    // Created here, then moved to thread_; deleted after thread_ has ended. Its children (the
    // timers, the signals' watches) are made and deleted on thread_, where their notifiers
    // live, so they are owned by it alone.
    std::unique_ptr<QObject> context_;
    Timers* timers_ = nullptr;
};

} // namespace ondrevo
