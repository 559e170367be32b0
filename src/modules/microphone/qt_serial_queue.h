#pragma once

#include "platform/serial_queue.h"

#include <QThread>
#include <memory>
#include <string>

class QObject;

namespace ondrevo {

// A QThread with its own event loop; items are queued invocations on an object that lives
// there, so they run one at a time, in order. The thread carries the queue's label as its
// name. Destroying the queue ends the thread and drops what has not run.
class QtSerialQueue final : public SerialQueue {
public:
    explicit QtSerialQueue(const std::string& label);
    ~QtSerialQueue() override;
    QtSerialQueue(const QtSerialQueue&) = delete;
    QtSerialQueue& operator=(const QtSerialQueue&) = delete;

    void async(std::function<void()> work) override;
    void sync(std::function<void()> work) override;
    void after(std::chrono::nanoseconds delay, std::function<void()> work) override;

private:
    class Timers;

    QThread thread_;
    // Created here, then moved to thread_; deleted after thread_ has ended.
    std::unique_ptr<QObject> context_;
    // A child of context_, made and deleted on thread_ (so owned by neither the queue nor
    // a smart pointer: its notifier must not be touched from another thread).
    Timers* timers_ = nullptr;
};

} // namespace ondrevo
