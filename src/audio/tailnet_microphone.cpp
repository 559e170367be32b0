/*
 * Puts a reachability check in front of another microphone's start and passes stop straight
 * through.
 */
#include "audio/tailnet_microphone.h"

#include "platform/error.h"

#include <utility>

namespace ondrevo {

TailnetMicrophone::TailnetMicrophone(std::unique_ptr<Tailnet> tailnet,
                                     std::unique_ptr<Microphone> stream)
    : tailnet_(std::move(tailnet)), stream_(std::move(stream))
{}

void TailnetMicrophone::start(const std::string& host, FailureCallback onFailure)
{
    // A refusal reaches the caller only as the exception; onFailure has not been handed on yet.
    if (!tailnet_->reaches(host)) {
        throw Error("Ondrevo", 2, tailnetDoesNotReach(host));
    }
    stream_->start(host, std::move(onFailure));
}

void TailnetMicrophone::stop()
{
    stream_->stop();
}

} // namespace ondrevo
