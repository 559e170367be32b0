// A stand-in for the microphone module: the same entry, with streams that only say where they
// came from when started.
#include "modules/microphone/microphone_entry.h"
#include "platform/error.h"

namespace {

class FixtureMicrophone final : public ondrevo::Microphone {
public:
    void start(const std::string&, FailureCallback) override
    {
        throw ondrevo::Error("Fixture", 7, "a stream of the fixture module");
    }
    void stop() override {}
};

std::unique_ptr<ondrevo::Microphone> makeFixtureMicrophone()
{
    return std::make_unique<FixtureMicrophone>();
}

} // namespace

extern "C" __attribute__((visibility("default")))
const ondrevo::MicrophoneModuleEntry ondrevo_microphone_module{&makeFixtureMicrophone};
