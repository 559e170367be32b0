#pragma once

#include <functional>

namespace ondrevo {

// The operating system's microphone permission. The completion is called once, on any
// thread, with whether access was granted.
class MicrophoneAccess {
public:
    virtual ~MicrophoneAccess() = default;
    virtual void requestAccess(std::function<void(bool granted)> completion) = 0;
};

} // namespace ondrevo
