#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ondrevo {

// What the kernel reports of the route it would take to one host: the route itself and the
// interface it leaves by.
struct RouteFacts {
    // The route's type (RTN_UNICAST, RTN_LOCAL, …).
    unsigned char type = 0;
    // The interface the route leaves by; 0 when it names none.
    int interfaceIndex = 0;
    // The interface's kind as rtnetlink names it (IFLA_INFO_KIND: "tun", "wireguard",
    // "ppp", "macvlan", …); empty for a network card, which has none.
    std::string kind;
    // The interface's own IPv4 addresses, host byte order.
    std::vector<std::uint32_t> interfaceAddresses;
};

// Whether `address` (host byte order) lies in 100.64.0.0/10.
constexpr bool inTailnetRange(std::uint32_t address)
{
    return (address & 0xFFC00000u) == 0x64400000u;
}

// Whether the route to `host` (host byte order) goes through the tailnet: the host is in
// 100.64.0.0/10, and the route is a unicast route out of a tunnel (kind tun, as Tailscale's
// tailscale0 is, or wireguard, as WireGuard-based overlays have it) that holds an address of
// that range. Every other kind is not the tailnet whatever it holds: a carrier numbers PPPoE
// lines, mobile modems and the bridges, VLANs and macvlans above them in the same range. The
// host's own check is for an exit node, whose default route in Tailscale's table would
// otherwise make every host seem reached.
bool throughTailnet(std::uint32_t host, const RouteFacts& route);

} // namespace ondrevo
