#pragma once

#include "platform/microphone_access.h"

#include <functional>
#include <vector>

namespace ondrevo::fakes {

// Keeps each request's completion so the test answers it when it likes.
struct FakeMicrophoneAccess final : MicrophoneAccess {
    void requestAccess(std::function<void(bool granted)> completion) override
    {
        requests.push_back(std::move(completion));
    }

    std::vector<std::function<void(bool)>> requests;
};

} // namespace ondrevo::fakes
