#pragma once

#include "audio/microphone.h"

#include <memory>

namespace ondrevo {

// What the microphone module exports under the C name `ondrevo_microphone_module`: the maker
// of real streams (makeSystemMicrophone, see system_microphone.h).
struct MicrophoneModuleEntry {
    std::unique_ptr<Microphone> (*makeMicrophone)();
};

} // namespace ondrevo
