#include "platform/qt/qt_serial_queue.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <algorithm>
#include <sys/timerfd.h>
#include <unistd.h>
#include <utility>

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
    // Timers not yet fired are ended on their own thread, where their notifiers live.
    QMetaObject::invokeMethod(
        context_.get(), [context = context_.get()] { qDeleteAll(context->children()); },
        Qt::BlockingQueuedConnection);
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

namespace {

// One timer on the queue's thread: a timerfd, watched by the thread's event loop. Qt's own
// timers count in whole milliseconds, a tenth of a packet interval; this one counts in
// nanoseconds on the monotonic clock.
class PreciseTimer final : public QObject {
public:
    PreciseTimer(QObject* parent, std::chrono::nanoseconds delay, std::function<void()> work)
        : QObject(parent), fd_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)),
          work_(std::move(work))
    {
        // A delay of 0 would disarm the timer: the shortest one stands in for it.
        const auto ns = std::max<std::chrono::nanoseconds::rep>(delay.count(), 1);
        itimerspec when{};
        when.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        when.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        if (fd_ < 0 || timerfd_settime(fd_, 0, &when, nullptr) != 0) {
            // No timer to be had: the work runs next, which is late rather than never.
            QMetaObject::invokeMethod(
                this, [this] { fire(); }, Qt::QueuedConnection);
            return;
        }
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { fire(); });
    }
    ~PreciseTimer() override
    {
        notifier_.reset();
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    PreciseTimer(const PreciseTimer&) = delete;
    PreciseTimer& operator=(const PreciseTimer&) = delete;

private:
    void fire()
    {
        if (notifier_) {
            notifier_->setEnabled(false);
        }
        if (auto work = std::exchange(work_, nullptr)) {
            work();
        }
        deleteLater();
    }

    const int fd_;
    std::function<void()> work_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace

void QtSerialQueue::after(std::chrono::nanoseconds delay, std::function<void()> work)
{
    // Owned by the context, on this thread; deleted by itself once it has fired.
    new PreciseTimer(context_.get(), delay, std::move(work));
}

} // namespace ondrevo
