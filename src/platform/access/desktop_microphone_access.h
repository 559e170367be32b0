#pragma once

#include "platform/microphone_access.h"
#include "platform/qt/qt_main_queue.h"

namespace ondrevo {

// Linux desktops ask no permission for the microphone: the answer is always yes, but it is
// delivered later, as a real permission prompt's answer would be, so the caller's
// asynchronous path is the one that runs.
class DesktopMicrophoneAccess final : public MicrophoneAccess {
public:
    void requestAccess(std::function<void(bool granted)> completion) override;

private:
    QtMainQueue queue_;
};

} // namespace ondrevo
