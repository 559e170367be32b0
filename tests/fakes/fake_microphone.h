#pragma once

#include "audio/microphone.h"
#include "platform/error.h"

#include <optional>
#include <string>
#include <vector>

namespace ondrevo::fakes {

// What every fake stream made by one factory did, kept after the streams are gone.
struct MicrophoneLog {
    int made = 0;
    int stops = 0;
    std::vector<std::string> startedHosts;
    // The next start throws this sentence, once.
    std::optional<std::string> failNextStart;
    Microphone::FailureCallback lastOnFailure;
};

struct FakeMicrophone final : Microphone {
    explicit FakeMicrophone(MicrophoneLog& log) : log_(log) { ++log_.made; }
    void start(const std::string& host, FailureCallback onFailure) override
    {
        if (log_.failNextStart) {
            const auto sentence = *log_.failNextStart;
            log_.failNextStart.reset();
            throw Error("Ondrevo", 1, sentence);
        }
        log_.startedHosts.push_back(host);
        log_.lastOnFailure = std::move(onFailure);
    }
    void stop() override { ++log_.stops; }

private:
    MicrophoneLog& log_;
};

inline MicrophoneFactory fakeMicrophones(MicrophoneLog& log)
{
    return [&log] {
        return std::make_unique<FakeMicrophone>(log);
    };
}

} // namespace ondrevo::fakes
