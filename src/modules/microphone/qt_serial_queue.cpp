#include "modules/microphone/qt_serial_queue.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <algorithm>
#include <cstdint>
#include <map>
#include <sys/timerfd.h>
#include <unistd.h>
#include <utility>

namespace ondrevo {

// The queue's timers: one timerfd, watched by the thread's event loop, armed for the earliest
// of the waiting items. Qt's own timers count in whole milliseconds, a tenth of a packet
// interval; this one counts in nanoseconds on the monotonic clock, and one descriptor for
// all keeps a timer per packet down to one system call.
class QtSerialQueue::Timers final : public QObject {
public:
    explicit Timers(QObject* parent)
        : QObject(parent), fd_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
    {
        if (fd_ >= 0) {
            notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
            QObject::connect(notifier_.get(), &QSocketNotifier::activated, this,
                             [this] { fire(); });
        }
    }
    ~Timers() override
    {
        notifier_.reset();
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Timers(const Timers&) = delete;
    Timers& operator=(const Timers&) = delete;

    void add(std::chrono::nanoseconds delay, std::function<void()> work)
    {
        const auto at = std::chrono::steady_clock::now() + delay;
        const bool earliest = waiting_.empty() || at < waiting_.begin()->first;
        waiting_.emplace(at, std::move(work));
        if (earliest) {
            arm();
        }
    }

private:
    void arm()
    {
        if (waiting_.empty()) {
            return;
        }
        if (fd_ < 0) {
            // No timer to be had: the work runs next, which is late rather than never.
            QMetaObject::invokeMethod(
                this, [this] { fire(); }, Qt::QueuedConnection);
            return;
        }
        // steady_clock is CLOCK_MONOTONIC on Linux; an absolute time of 0 would disarm.
        const auto ns = std::max<std::chrono::nanoseconds::rep>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(
                waiting_.begin()->first.time_since_epoch())
                .count(),
            1);
        itimerspec when{};
        when.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        when.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        timerfd_settime(fd_, TFD_TIMER_ABSTIME, &when, nullptr);
    }

    void fire()
    {
        std::uint64_t expirations = 0;
        if (fd_ >= 0 && read(fd_, &expirations, sizeof expirations) < 0) {
            expirations = 0; // woken for nothing, or the timer was re-armed meanwhile
        }
        const auto now = std::chrono::steady_clock::now();
        while (!waiting_.empty() && waiting_.begin()->first <= now) {
            auto work = std::move(waiting_.begin()->second);
            waiting_.erase(waiting_.begin());
            work();
        }
        arm();
    }

    const int fd_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> waiting_;
};

QtSerialQueue::QtSerialQueue(const std::string& label) : context_(std::make_unique<QObject>())
{
    // QThread names the system thread after its object name when it starts.
    thread_.setObjectName(QString::fromStdString(label));
    context_->moveToThread(&thread_);
    thread_.start();
}

QtSerialQueue::~QtSerialQueue()
{
    // The timers end on their own thread, where their notifier lives; what waits is dropped.
    QMetaObject::invokeMethod(
        context_.get(), [this] { delete std::exchange(timers_, nullptr); },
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

void QtSerialQueue::after(std::chrono::nanoseconds delay, std::function<void()> work)
{
    // Made on the queue's thread the first time, so that its notifier lives there.
    if (!timers_) {
        timers_ = new Timers(context_.get());
    }
    timers_->add(delay, std::move(work));
}

} // namespace ondrevo
