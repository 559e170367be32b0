#pragma once

#include "platform/main_queue.h"

#include <deque>
#include <functional>

namespace ondrevo::fakes {

// Holds work until the test runs it, so a test decides when "later" is.
struct FakeMainQueue final : MainQueue {
    void async(std::function<void()> work) override { pending.push_back(std::move(work)); }

    // Runs everything queued, including work queued by the work it runs.
    void drain()
    {
        while (!pending.empty()) {
            auto work = std::move(pending.front());
            pending.pop_front();
            work();
        }
    }

    std::deque<std::function<void()>> pending;
};

} // namespace ondrevo::fakes
