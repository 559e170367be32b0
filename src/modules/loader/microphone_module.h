#pragma once

#include "audio/microphone.h"

#include <filesystem>
#include <memory>

namespace ondrevo {

struct MicrophoneModuleEntry;

// The microphone's capture, conversion and sending, with the audio server and network
// libraries that only they need, are a module of the program (see
// microphone/microphone_entry.h and program_module.h),
// loaded when the first stream is made.
//
// Main thread only.
class MicrophoneModule {
public:
    // The module at `file`; by default the installed one, looked for when first needed.
    explicit MicrophoneModule(std::filesystem::path file = {});

    // A new, idle stream. Without a usable module (a broken install) it is a stream whose
    // start throws "No microphone is available.", as when there is no input; loading is
    // tried again for the next one.
    std::unique_ptr<Microphone> makeMicrophone();

private:
    std::filesystem::path file_;
    const MicrophoneModuleEntry* entry_ = nullptr;
};

} // namespace ondrevo
