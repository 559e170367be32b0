#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>

namespace ondrevo::testing {

// Runs the event loop until `done` holds or a generous deadline passes.
template <typename F>
bool spinUntil(F done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace ondrevo::testing
