#include "platform/qt/qt_microphone_access.h"

namespace ondrevo {

void QtMicrophoneAccess::requestAccess(std::function<void(bool granted)> completion)
{
    queue_.async([completion = std::move(completion)] { completion(true); });
}

} // namespace ondrevo
