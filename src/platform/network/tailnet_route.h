#pragma once

#include <cstdint>
#include <vector>

namespace ondrevo {

// What the kernel reports of the route it would take to one host: the route itself and the
// interface it leaves by.
struct RouteFacts {
    // The route's type (RTN_UNICAST, RTN_LOCAL, …).
    unsigned char type = 0;
    // The interface the route leaves by; 0 when it names none.
    int interfaceIndex = 0;
    // rtnetlink gave the interface a kind (tun, wireguard, veth…): software, not a card.
    bool softwareInterface = false;
    // The interface's own IPv4 addresses, host byte order.
    std::vector<std::uint32_t> interfaceAddresses;
};

// Whether such a route is through the tailnet: a unicast route out of a software interface
// that holds an address of 100.64.0.0/10. Tailscale's interface is a tun device holding the
// machine's own 100.x.y.z; a network card handed an address of that range by a carrier's
// NAT is not the tailnet, however its address reads.
bool throughTailnet(const RouteFacts& route);

// Whether `address` (host byte order) lies in 100.64.0.0/10.
constexpr bool inTailnetRange(std::uint32_t address)
{
    return (address & 0xFFC00000u) == 0x64400000u;
}

} // namespace ondrevo
