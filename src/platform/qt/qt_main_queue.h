#pragma once

#include "platform/main_queue.h"

namespace ondrevo {

// Queued invocation on the application object, which lives on the main thread.
class QtMainQueue final : public MainQueue {
public:
    void async(std::function<void()> work) override;
};

} // namespace ondrevo
