#include "platform/linux/microphone_module.h"

#include "platform/error.h"

#include <dlfcn.h>
#include <system_error>
#include <utility>

namespace ondrevo {

namespace {

// In place of a stream when the module cannot be loaded: the user sees the sentence of a
// system without a microphone, and nothing runs.
class UnavailableMicrophone final : public Microphone {
public:
    void start(const std::string&, FailureCallback) override
    {
        throw Error("Ondrevo", 1, "No microphone is available.");
    }
    void stop() override {}
};

} // namespace

struct MicrophoneModule::Handle {
    void* library = nullptr;
    ~Handle()
    {
        // Opened with RTLD_NODELETE: this drops the reference, never the code, which a
        // stream or a library's thread may still run.
        if (library) {
            ::dlclose(library);
        }
    }
};

std::filesystem::path MicrophoneModule::installedFile()
{
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return {};
    }
    return (program.parent_path() / ONDREVO_MODULE_DIR / "microphone.so").lexically_normal();
}

MicrophoneModule::MicrophoneModule(std::filesystem::path file) : file_(std::move(file)) {}

MicrophoneModule::~MicrophoneModule() = default;

std::unique_ptr<Microphone> MicrophoneModule::makeMicrophone()
{
    if (!entry_) {
        if (file_.empty()) {
            file_ = installedFile();
        }
        // Local: the module's libraries and symbols stay out of the program's own scope.
        auto handle = std::make_unique<Handle>();
        if (!file_.empty()) {
            handle->library = ::dlopen(file_.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        }
        if (handle->library) {
            entry_ = static_cast<const MicrophoneModuleEntry*>(
                ::dlsym(handle->library, "ondrevo_microphone_module"));
        }
        if (entry_ && entry_->makeMicrophone) {
            handle_ = std::move(handle);
        } else {
            entry_ = nullptr;
        }
    }
    if (!entry_) {
        return std::make_unique<UnavailableMicrophone>();
    }
    return entry_->makeMicrophone();
}

} // namespace ondrevo
