#pragma once

#include "platform/serial_queue.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace ondrevo::testing {

// A serial queue on a plain std::thread, so that the stream's threading can run under
// ThreadSanitizer without an instrumented Qt.
class ThreadSerialQueue final : public SerialQueue {
public:
    ThreadSerialQueue() : worker_([this] { run(); }) {}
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

    void sync(std::function<void()> work) override
    {
        std::promise<void> done;
        async([&] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    }

    std::thread::id threadId() const { return worker_.get_id(); }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return quitting_ || !items_.empty(); });
            if (quitting_) {
                return; // what is still queued is dropped unrun
            }
            auto work = std::move(items_.front());
            items_.pop_front();
            lock.unlock();
            work();
            work = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> items_;
    bool quitting_ = false;
    std::thread worker_;
};

} // namespace ondrevo::testing
