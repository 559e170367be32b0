#pragma once

#include <functional>

namespace ondrevo {

// Runs work later on the main thread. `async` may be called from any thread; the work runs
// in submission order, after the caller has returned.
class MainQueue {
public:
    virtual ~MainQueue() = default;
    virtual void async(std::function<void()> work) = 0;
};

} // namespace ondrevo
