#pragma once

#include "platform/network/tailnet_route.h"

#include <cstdint>
#include <optional>

namespace ondrevo {

// Asks the kernel, over rtnetlink, which route it would take now to an IPv4 host (for a UDP
// datagram between two ports, when both are given, not 0), and what it knows of the interface that
// route leaves by. The kernel applies its own rules and tables (Tailscale's rule and table 52 among
// them); the tables are never read here. Each question opens a socket of its own, so any thread may
// ask; nothing is kept between questions.
class KernelRoutes {
public:
    // Nothing when the kernel has no route (unreachable, no default route) or does not
    // answer. `host` is in host byte order.
    static std::optional<RouteFacts> routeTo(std::uint32_t host, std::uint16_t sourcePort,
                                             std::uint16_t destinationPort);
};

// A dotted IPv4 address in host byte order, or nothing.
std::optional<std::uint32_t> parseIpv4(const char* text);

} // namespace ondrevo
