#include "modules/microphone/tailscale_tailnet.h"

#include "platform/tailnet_reason.h"

#include <chrono>
#include <future>
#include <utility>

namespace ondrevo {

namespace {

// Beyond tailscaled's own bound, for an answer that never comes: the client gives every
// answer within its bound, so this only keeps a fault there from holding the window.
constexpr std::chrono::seconds longestWait{2};

} // namespace

TailscaleTailnet::TailscaleTailnet(std::shared_ptr<Tailscale> tailscale, std::uint16_t sourcePort,
                                   std::uint16_t destinationPort)
    : tailscale_(std::move(tailscale)), route_(sourcePort, destinationPort)
{}

bool TailscaleTailnet::reaches(const std::string& host)
{
    return route_.reaches(host);
}

std::optional<TailnetReason> TailscaleTailnet::refusal(const std::string& host)
{
    auto answered = std::make_shared<std::promise<std::optional<TailscaleStatus>>>();
    auto answer = answered->get_future();
    tailscale_->askStatus(
        [answered](const std::optional<TailscaleStatus>& status) { answered->set_value(status); });
    if (answer.wait_for(longestWait) == std::future_status::ready) {
        if (const auto status = answer.get()) {
            if (auto reason = tailnetReason(*status, host, std::chrono::system_clock::now())) {
                return reason;
            }
        }
    }
    return Tailnet::refusal(host);
}

} // namespace ondrevo
