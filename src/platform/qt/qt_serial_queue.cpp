#include "platform/qt/qt_serial_queue.h"

#include <QMetaObject>
#include <QTimer>

namespace ondrevo {

QtSerialQueue::QtSerialQueue(const std::string& label) : context_(std::make_unique<QObject>())
{
    // QThread names the system thread after its object name when it starts.
    thread_.setObjectName(QString::fromStdString(label));
    context_->moveToThread(&thread_);
    thread_.start();
}

QtSerialQueue::~QtSerialQueue()
{
    thread_.quit();
    thread_.wait();
    // Deleting the context discards the invocations still posted to it, unrun.
    context_.reset();
}

void QtSerialQueue::async(std::function<void()> work)
{
    QMetaObject::invokeMethod(context_.get(), std::move(work), Qt::QueuedConnection);
}

void QtSerialQueue::sync(std::function<void()> work)
{
    QMetaObject::invokeMethod(context_.get(), std::move(work), Qt::BlockingQueuedConnection);
}

void QtSerialQueue::after(std::chrono::nanoseconds delay, std::function<void()> work)
{
    // A precise timer: a coarse one may fire 5 % early or late, half a millisecond of a 10 ms
    // packet interval. Qt counts in whole milliseconds, so the delay is rounded up.
    QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(delay), Qt::PreciseTimer,
                       context_.get(), std::move(work));
}

} // namespace ondrevo
