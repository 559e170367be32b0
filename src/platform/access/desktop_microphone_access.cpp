/*
 * Queues each completion with true on queue_ instead of calling it directly.
 */
#include "platform/access/desktop_microphone_access.h"

namespace ondrevo {

void DesktopMicrophoneAccess::requestAccess(std::function<void(bool granted)> completion)
{
    queue_.async([completion = std::move(completion)] { completion(true); });
}

} // namespace ondrevo
