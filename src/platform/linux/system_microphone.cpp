#include "platform/linux/system_microphone.h"

#include "platform/error.h"

namespace ondrevo {

namespace {

// Placeholder until capture lands: behaves as a machine without a microphone.
class NoMicrophone final : public Microphone {
public:
    void start(const std::string&, FailureCallback) override
    {
        throw Error("Ondrevo", 1, "No microphone is available.");
    }
    void stop() override {}
};

} // namespace

std::unique_ptr<Microphone> makeSystemMicrophone()
{
    return std::make_unique<NoMicrophone>();
}

} // namespace ondrevo
