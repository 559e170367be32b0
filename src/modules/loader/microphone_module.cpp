#include "modules/loader/microphone_module.h"

#include "modules/loader/program_module.h"
#include "modules/microphone/microphone_entry.h"
#include "platform/error.h"
#include "texts/sentences.h"

#include <utility>

namespace ondrevo {

namespace {

// In place of a stream when the module cannot be loaded: the user sees the sentence of a
// system without a microphone, and nothing runs.
class UnavailableMicrophone final : public Microphone {
public:
    void start(const std::string&, FailureCallback) override
    {
        throw Error(Error::ondrevo, Error::noMicrophone, std::string(sentences::noMicrophone));
    }
    void stop() override {}
};

} // namespace

MicrophoneModule::MicrophoneModule(std::filesystem::path file) : file_(std::move(file)) {}

std::unique_ptr<Microphone> MicrophoneModule::makeMicrophone()
{
    if (!entry_) {
        if (file_.empty()) {
            file_ = program_module::installedFile("microphone");
        }
        entry_ = static_cast<const MicrophoneModuleEntry*>(
            program_module::entryOf(file_, "ondrevo_microphone_module"));
        if (entry_ && !entry_->makeMicrophone) {
            entry_ = nullptr;
        }
    }
    if (!entry_) {
        return std::make_unique<UnavailableMicrophone>();
    }
    return entry_->makeMicrophone();
}

} // namespace ondrevo
