/*
 * Checks the decision whether a route leads into the tailnet separately from the kernel lookup
 * that supplies its facts. The first test gives throughTailnet facts written by hand; the second
 * takes a live answer from KernelRoutes::routeTo and passes it to the same function. Addresses are
 * host-order numbers throughout, built by ip.
 */
#include "platform/network/kernel_routes.h"
#include "platform/network/kernel_tailnet.h"
#include "platform/network/tailnet_route.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <linux/rtnetlink.h>
#include <string>
#include <vector>

namespace ondrevo {
namespace {

// The first part goes in the top byte, so numeric order is address order and a range can be
// checked by its ends: ip(100, 64, 0, 0) is 0x64400000.
constexpr std::uint32_t ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    return a << 24 | b << 16 | c << 8 | d;
}

TEST(TailnetRoute, OnlyATunnelHoldingATailnetAddressIsTheTailnet)
{
    struct Case {
        const char* name;
        std::uint32_t host;
        RouteFacts route;
        bool tailnet;
    };
    const auto peer = ip(100, 101, 2, 3);
    const auto self = ip(100, 100, 0, 1);
    const std::vector<Case> cases = {
        {"Tailscale's tun with the machine's own address",
         peer,
         {RTN_UNICAST, 7, "tun", {self}},
         true},
        {"a WireGuard overlay's interface", peer, {RTN_UNICAST, 7, "wireguard", {self}}, true},
        {"a tun at the range's first address",
         peer,
         {RTN_UNICAST, 7, "tun", {ip(100, 64, 0, 0)}},
         true},
        {"a tun at the range's last address",
         peer,
         {RTN_UNICAST, 7, "tun", {ip(100, 127, 255, 255)}},
         true},
        {"the tailnet's address among others",
         peer,
         {RTN_UNICAST, 7, "tun", {ip(10, 0, 0, 2), ip(100, 88, 1, 1)}},
         true},
        // A carrier's CGNAT uplink, in each of the forms it takes, holding 100.x.
        {"a PPPoE line", peer, {RTN_UNICAST, 4, "ppp", {ip(100, 72, 3, 4)}}, false},
        {"a mobile modem", peer, {RTN_UNICAST, 4, "wwan", {ip(100, 72, 3, 4)}}, false},
        {"a VLAN", peer, {RTN_UNICAST, 4, "vlan", {ip(100, 72, 3, 4)}}, false},
        {"a bridge", peer, {RTN_UNICAST, 4, "bridge", {ip(100, 72, 3, 4)}}, false},
        {"a macvlan", peer, {RTN_UNICAST, 4, "macvlan", {ip(100, 72, 3, 4)}}, false},
        {"a veth", peer, {RTN_UNICAST, 4, "veth", {ip(100, 72, 3, 4)}}, false},
        {"a bond", peer, {RTN_UNICAST, 4, "bond", {ip(100, 72, 3, 4)}}, false},
        {"a network card (no kind)", peer, {RTN_UNICAST, 2, "", {ip(100, 72, 3, 4)}}, false},
        {"a kind that only begins like a tunnel's",
         peer,
         {RTN_UNICAST, 7, "tunl", {ip(100, 72, 3, 4)}},
         false},
        {"a tun on the LAN", peer, {RTN_UNICAST, 7, "tun", {ip(198, 18, 0, 2)}}, false},
        {"a tun just past the range", peer, {RTN_UNICAST, 7, "tun", {ip(100, 128, 0, 1)}}, false},
        {"a tun just before the range",
         peer,
         {RTN_UNICAST, 7, "tun", {ip(100, 63, 255, 255)}},
         false},
        {"a tun without an address yet", peer, {RTN_UNICAST, 7, "tun", {}}, false},
        {"a route that names no interface", peer, {RTN_UNICAST, 0, "tun", {self}}, false},
        {"the host is this machine's own address", self, {RTN_LOCAL, 1, "", {self}}, false},
        {"a blackhole route", peer, {RTN_BLACKHOLE, 7, "tun", {self}}, false},
        // An exit node routes every host through Tailscale's tun; only the tailnet's are its.
        {"an exit node's route to a host outside the range",
         ip(198, 19, 0, 7),
         {RTN_UNICAST, 7, "tun", {self}},
         false},
        {"an exit node's route to a host just past the range",
         ip(100, 128, 0, 1),
         {RTN_UNICAST, 7, "tun", {self}},
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(throughTailnet(c.host, c.route), c.tailnet) << c.name;
    }
}

// The kernel's own answer, in whatever namespace the test runs: loopback is a local route by
// the loopback interface, which has no kind, and holds 127.0.0.1.
TEST(KernelRoutes, TellsTheRouteItsInterfaceAndTheInterfacesAddresses)
{
    const auto route = KernelRoutes::routeTo(ip(127, 0, 0, 1), 5004, 5004);
    ASSERT_TRUE(route);
    EXPECT_EQ(route->type, RTN_LOCAL);
    EXPECT_GT(route->interfaceIndex, 0);
    EXPECT_EQ(route->kind, "");
    EXPECT_NE(std::ranges::find(route->interfaceAddresses, ip(127, 0, 0, 1)),
              route->interfaceAddresses.end());
    // Several conditions fail at once here: the route is local, the interface has no kind, and the
    // host is outside the range.
    EXPECT_FALSE(throughTailnet(ip(127, 0, 0, 1), *route));
}

TEST(KernelRoutes, ReadsOnlyDottedIpv4)
{
    EXPECT_EQ(parseIpv4("100.64.0.5"), ip(100, 64, 0, 5));
    // Short forms that inet_aton accepts must be refused too: it would read 100.64.0 as
    // 100.64.0.0. A part above 255, IPv6 and a host name give nothing either.
    for (const char* text : {"", "100.64.0", "100.64.0.256", "::1", "host.example"}) {
        EXPECT_FALSE(parseIpv4(text)) << text;
    }
}

} // namespace
} // namespace ondrevo
