#pragma once

#include "audio/microphone.h"
#include "platform/tailnet.h"

#include <memory>
#include <string>

namespace ondrevo {

// A stream that starts only when the tailnet reaches its host: outside the tailnet the voice
// would leave in the clear, on whatever network the system routes the host's address to.
// Main thread, as the stream it wraps.
class TailnetMicrophone final : public Microphone {
public:
    TailnetMicrophone(std::unique_ptr<Tailnet> tailnet, std::unique_ptr<Microphone> stream);

    // Throws an ondrevo::Error with tailnetDoesNotReach(host) before the stream captures
    // anything when the tailnet does not reach `host`; otherwise starts the stream.
    void start(const std::string& host, FailureCallback onFailure) override;
    void stop() override;

private:
    const std::unique_ptr<Tailnet> tailnet_;
    const std::unique_ptr<Microphone> stream_;
};

} // namespace ondrevo
