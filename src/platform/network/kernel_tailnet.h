#pragma once

#include "platform/tailnet.h"

#include <cstdint>
#include <string>

namespace ondrevo {

// The tailnet as the kernel routes to it: the route to the host (for a UDP datagram from
// `sourcePort` to `destinationPort` when they are given), through the tailnet or not (see
// tailnet_route.h). Holds nothing; any thread.
class KernelTailnet final : public Tailnet {
public:
    explicit KernelTailnet(std::uint16_t sourcePort = 0, std::uint16_t destinationPort = 0)
        : sourcePort_(sourcePort), destinationPort_(destinationPort)
    {}

    bool reaches(const std::string& host) override;

    // The interface through which the tailnet reaches `host` now, or 0 when it does not.
    int interfaceTo(const std::string& host) const;

private:
    const std::uint16_t sourcePort_;
    const std::uint16_t destinationPort_;
};

} // namespace ondrevo
