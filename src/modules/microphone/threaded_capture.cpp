/*
 * Holds the tap handler and a failure handler that is called only between arming and the first
 * report or disarming.
 */
#include "modules/microphone/threaded_capture.h"

namespace ondrevo {

ThreadedCapture::ThreadedCapture() = default;

void ThreadedCapture::installTap(std::uint32_t, TapHandler handler)
{
    handler_ = std::move(handler);
}

void ThreadedCapture::removeTap()
{
    handler_ = nullptr;
}

bool ThreadedCapture::raiseThread()
{
    return realtime_.raiseCurrent();
}

void ThreadedCapture::armFailure(FailureHandler onFailed)
{
    onFailed_ = std::move(onFailed);
    running_ = true;
}

void ThreadedCapture::disarmFailure()
{
    running_ = false;
    onFailed_ = nullptr;
}

void ThreadedCapture::reportFailure(const char* description)
{
    if (!running_) {
        return;
    }
    // Cleared before the handler runs, so a further failure, even from inside it, returns at the
    // check above.
    running_ = false;
    if (onFailed_) {
        onFailed_(description);
    }
}

} // namespace ondrevo
