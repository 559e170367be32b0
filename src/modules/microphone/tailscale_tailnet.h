#pragma once

#include "platform/network/kernel_tailnet.h"
#include "platform/tailnet.h"
#include "platform/tailscale.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ondrevo {

// The tailnet as tailscaled and the kernel tell it together: a stream may start when
// tailscaled gives no reason against the host (or does not answer) and the kernel's route
// to it leaves through the tailnet. Main thread; refusal() waits for tailscaled's answer,
// which comes within its bound, on its thread.
class TailscaleTailnet final : public Tailnet {
public:
    TailscaleTailnet(std::shared_ptr<Tailscale> tailscale, std::uint16_t sourcePort,
                     std::uint16_t destinationPort);

    bool reaches(const std::string& host) override;
    std::optional<TailnetReason> refusal(const std::string& host) override;

private:
    const std::shared_ptr<Tailscale> tailscale_;
    KernelTailnet route_;
};

} // namespace ondrevo
