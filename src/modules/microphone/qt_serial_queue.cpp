#include "modules/microphone/qt_serial_queue.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <map>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <utility>

namespace ondrevo {

namespace {

// An eventfd that a signal writes on any thread and its watch reads on the queue's thread;
// closed once neither needs it, so that a signal raised after its queue has gone writes to a
// descriptor still open, which nobody reads.
struct EventFd {
    EventFd() : fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~EventFd()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
    EventFd(const EventFd&) = delete;
    EventFd& operator=(const EventFd&) = delete;
    const int fd;
};

} // namespace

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

    void add(Clock::time_point at, std::function<void()> work)
    {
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
            armCoarsely();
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
        if (timerfd_settime(fd_, TFD_TIMER_ABSTIME, &when, nullptr) < 0) {
            armCoarsely();
        }
    }

    // No timerfd to be had, or it would not be set: Qt's own timer, in whole milliseconds
    // rounded up, so that the work runs late by less than one rather than never.
    void armCoarsely()
    {
        const auto left = waiting_.begin()->first - Clock::now();
        const auto ms = std::max<std::chrono::milliseconds::rep>(
            std::chrono::ceil<std::chrono::milliseconds>(left).count(), 0);
        QTimer::singleShot(std::chrono::milliseconds(ms), Qt::PreciseTimer, this,
                           [this] { fire(); });
    }

    void fire()
    {
        std::uint64_t expirations = 0;
        if (fd_ >= 0 && read(fd_, &expirations, sizeof expirations) < 0) {
            expirations = 0; // woken for nothing, or the timer was re-armed meanwhile
        }
        const auto now = Clock::now();
        while (!waiting_.empty() && waiting_.begin()->first <= now) {
            auto work = std::move(waiting_.begin()->second);
            waiting_.erase(waiting_.begin());
            work();
        }
        arm();
    }

    const int fd_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::multimap<Clock::time_point, std::function<void()>> waiting_;
};

class QtSerialQueue::Signal final : public QueueSignal {
public:
    Signal(std::shared_ptr<EventFd> fd, QObject* fallback, std::function<void()> onRaised)
        : fd_(std::move(fd)), fallback_(fallback), onRaised_(std::move(onRaised))
    {}

    void raise() override
    {
        if (fd_->fd >= 0) {
            // Never blocks: the descriptor is non-blocking, and a count so high that the
            // write would wait means the queue has its wake-up already.
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = write(fd_->fd, &one, sizeof one);
            return;
        }
        // Without an eventfd, a queued call: it takes a lock and allocates, which only a
        // system out of descriptors makes the capture thread do.
        QMetaObject::invokeMethod(fallback_, onRaised_, Qt::QueuedConnection);
    }

private:
    const std::shared_ptr<EventFd> fd_;
    QObject* const fallback_; // the queue's context, on which the call runs
    const std::function<void()> onRaised_;
};

// The queue's side of a signal: the eventfd watched by the thread's event loop.
class QtSerialQueue::Watch final : public QObject {
public:
    Watch(QObject* parent, std::shared_ptr<EventFd> fd, std::function<void()> onRaised)
        : QObject(parent), fd_(std::move(fd)), onRaised_(std::move(onRaised)),
          notifier_(fd_->fd, QSocketNotifier::Read)
    {
        QObject::connect(&notifier_, &QSocketNotifier::activated, this, [this] {
            std::uint64_t raised = 0;
            if (read(fd_->fd, &raised, sizeof raised) == sizeof raised) {
                onRaised_();
            }
        });
    }

private:
    const std::shared_ptr<EventFd> fd_;
    const std::function<void()> onRaised_;
    QSocketNotifier notifier_;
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
    // The timers and watches end on their own thread, where their notifiers live; what waits
    // is dropped.
    QMetaObject::invokeMethod(
        context_.get(),
        [this] {
            timers_ = nullptr;
            qDeleteAll(context_->children());
        },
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

void QtSerialQueue::at(Clock::time_point when, std::function<void()> work)
{
    // Made on the queue's thread the first time, so that its notifier lives there; a child
    // of the context, which deletes it.
    if (!timers_) {
        timers_ = new Timers(context_.get());
    }
    timers_->add(when, std::move(work));
}

std::shared_ptr<QueueSignal> QtSerialQueue::signal(std::function<void()> onRaised)
{
    auto fd = std::make_shared<EventFd>();
    if (fd->fd >= 0) {
        // The watch's notifier must live on the queue's thread: made there, a child of the
        // context, which deletes it.
        sync([this, fd, onRaised] { new Watch(context_.get(), fd, onRaised); });
    }
    return std::make_shared<Signal>(fd, context_.get(), std::move(onRaised));
}

} // namespace ondrevo
