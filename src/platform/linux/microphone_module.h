#pragma once

#include "audio/microphone.h"

#include <filesystem>
#include <memory>

namespace ondrevo {

// What the microphone module exports under the C name `ondrevo_microphone_module`: the maker
// of real streams (makeSystemMicrophone, see system_microphone.h).
struct MicrophoneModuleEntry {
    std::unique_ptr<Microphone> (*makeMicrophone)();
};

// The microphone's capture, conversion and sending live in a module of their own, with the
// audio server and network libraries that only they need. It is loaded when the first
// stream is made, so a launch that never turns the microphone on neither loads nor keeps
// any of them. Once loaded it stays for the rest of the run: its streams, threads and the
// audio libraries' own state may outlast any one owner.
//
// Main thread only.
class MicrophoneModule {
public:
    // Where the program finds its module: at a place fixed at build time relative to the
    // executable, in the build tree as in the installed package.
    static std::filesystem::path installedFile();

    // The module at `file`; by default the installed one, looked for when first needed.
    explicit MicrophoneModule(std::filesystem::path file = {});
    ~MicrophoneModule();
    MicrophoneModule(const MicrophoneModule&) = delete;
    MicrophoneModule& operator=(const MicrophoneModule&) = delete;

    // A new, idle stream. Without a usable module (a broken install) it is a stream whose
    // start throws "No microphone is available.", as when there is no input; loading is
    // tried again for the next one.
    std::unique_ptr<Microphone> makeMicrophone();

private:
    struct Handle;

    std::filesystem::path file_;
    std::unique_ptr<Handle> handle_;
    const MicrophoneModuleEntry* entry_ = nullptr;
};

} // namespace ondrevo
