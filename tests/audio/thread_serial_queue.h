#pragma once

#include "platform/serial_queue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace ondrevo::testing {

// A serial queue on a plain std::thread, so that the stream's threading can run under
// ThreadSanitizer without an instrumented Qt. Its signals post an item, once for the raises
// since the last ran; hold it by shared_ptr, so that they find it gone.
//
// With `holdLongTimers`, a timer asked for half a second or more ahead does not fire by
// itself: the test fires it with fireLongTimer(), so that it drives a watch's seconds
// instead of waiting for them. Shorter timers (the pacer's) fire on time as ever.
class ThreadSerialQueue final : public SerialQueue,
                                public std::enable_shared_from_this<ThreadSerialQueue> {
public:
    explicit ThreadSerialQueue(bool holdLongTimers = false)
        : holdLongTimers_(holdLongTimers), worker_([this] { run(); })
    {}
    ~ThreadSerialQueue() override
    {
        {
            std::lock_guard lock(mutex_);
            quitting_ = true;
        }
        wake_.notify_one();
        worker_.join();
    }

    void async(std::function<void()> work) override
    {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(work));
        }
        wake_.notify_one();
    }

    // Must not be called from the worker: it would wait for an item that only it can run.
    void sync(std::function<void()> work) override
    {
        std::promise<void> done;
        async([&] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    }

    void at(Clock::time_point when, std::function<void()> work) override
    {
        std::lock_guard lock(mutex_);
        if (holdLongTimers_ && when - Clock::now() >= std::chrono::milliseconds(500)) {
            held_.emplace(when, std::move(work));
            held_changed_.notify_all();
            return;
        }
        timers_.emplace(when, std::move(work));
        // Called on the worker itself, which looks at the timers before it waits again.
    }

    std::shared_ptr<QueueSignal> signal(std::function<void()> onRaised) override
    {
        class Signal final : public QueueSignal {
        public:
            Signal(std::weak_ptr<ThreadSerialQueue> queue, std::function<void()> onRaised)
                : queue_(std::move(queue)), onRaised_(std::move(onRaised))
            {}
            void raise() override
            {
                // True means an item is already waiting, so three raises in a row before it runs
                // post one item.
                if (pending_->exchange(true)) {
                    return;
                }
                if (const auto queue = queue_.lock()) {
                    queue->async([pending = pending_, onRaised = onRaised_] {
                        // Cleared before the callback, so a raise made during it posts a new item
                        // instead of being lost.
                        pending->store(false);
                        onRaised();
                    });
                }
            }

        private:
            const std::weak_ptr<ThreadSerialQueue> queue_;
            const std::function<void()> onRaised_;
            // Shared with the posted item, which may run after the Signal is gone.
            const std::shared_ptr<std::atomic<bool>> pending_ =
                std::make_shared<std::atomic<bool>>(false);
        };
        return std::make_shared<Signal>(weak_from_this(), std::move(onRaised));
    }

    std::thread::id threadId() const { return worker_.get_id(); }

    // The test's thread: waits (up to 20 s) for a held timer, fires the earliest now, and
    // returns once it has run. False when none was asked for.
    bool fireLongTimer()
    {
        {
            std::unique_lock lock(mutex_);
            if (!held_changed_.wait_for(lock, std::chrono::seconds(20),
                                        [this] { return !held_.empty(); })) {
                return false;
            }
            timers_.emplace(Clock::now(), std::move(held_.begin()->second));
            held_.erase(held_.begin());
        }
        wake_.notify_one();
        // Due before this item is queued, so it runs first.
        sync([] {});
        return true;
    }
    std::size_t heldTimers()
    {
        std::lock_guard lock(mutex_);
        return held_.size();
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        while (true) {
            const auto due = [this] {
                return !timers_.empty() &&
                       timers_.begin()->first <= std::chrono::steady_clock::now();
            };
            const auto ready = [&] {
                return quitting_ || !items_.empty() || due();
            };
            if (timers_.empty()) {
                wake_.wait(lock, ready);
            } else {
                wake_.wait_until(lock, timers_.begin()->first, ready);
            }
            if (quitting_) {
                return; // what is still queued is dropped unrun
            }
            std::function<void()> work;
            if (due()) {
                work = std::move(timers_.begin()->second);
                timers_.erase(timers_.begin());
            } else if (!items_.empty()) {
                work = std::move(items_.front());
                items_.pop_front();
            } else {
                continue;
            }
            // async and at lock this same non-recursive mutex, so work that posts more would
            // deadlock if it were still held.
            lock.unlock();
            work();
            // Frees the captures before locking again, as their destructors may post to this queue
            // too.
            work = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> items_;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers_;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> held_;
    std::condition_variable held_changed_;
    const bool holdLongTimers_;
    bool quitting_ = false;
    std::thread worker_;
};

} // namespace ondrevo::testing
