#include "platform/network/kernel_routes.h"
#include "platform/network/tailnet_route.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <linux/rtnetlink.h>
#include <string>
#include <vector>

namespace ondrevo {
namespace {

// Packs the octets with the first one in the highest byte: ip(100, 64, 0, 5) is 0x64400005. Each
// octet must be at most 255, or it would spill into its neighbour.
constexpr std::uint32_t ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    return a << 24 | b << 16 | c << 8 | d;
}

TEST(TailnetRoute, OnlyASoftwareInterfaceHoldingATailnetAddressIsTheTailnet)
{
    struct Case {
        const char* name;
        RouteFacts route;
        bool tailnet;
    };
    const std::vector<Case> cases = {
        {"Tailscale's tun with the machine's own address",
         {RTN_UNICAST, 7, true, {ip(100, 101, 2, 3)}},
         true},
        {"an overlay's interface at the range's first address",
         {RTN_UNICAST, 7, true, {ip(100, 64, 0, 0)}},
         true},
        {"an overlay's interface at the range's last address",
         {RTN_UNICAST, 7, true, {ip(100, 127, 255, 255)}},
         true},
        {"the tailnet's address among others",
         {RTN_UNICAST, 7, true, {ip(10, 0, 0, 2), ip(100, 88, 1, 1)}},
         true},
        {"a network card handed a carrier's 100.64/10 address",
         {RTN_UNICAST, 2, false, {ip(100, 72, 3, 4)}},
         false},
        {"a network card on the LAN", {RTN_UNICAST, 2, false, {ip(192, 168, 1, 20)}}, false},
        {"a software interface on the LAN (a bridge, a veth)",
         {RTN_UNICAST, 3, true, {ip(198, 18, 0, 2)}},
         false},
        {"a software interface just past the range",
         {RTN_UNICAST, 7, true, {ip(100, 128, 0, 1)}},
         false},
        {"a software interface just before the range",
         {RTN_UNICAST, 7, true, {ip(100, 63, 255, 255)}},
         false},
        {"a tun without an address yet", {RTN_UNICAST, 7, true, {}}, false},
        {"a route that names no interface", {RTN_UNICAST, 0, true, {ip(100, 101, 2, 3)}}, false},
        {"the host is this machine's own address",
         {RTN_LOCAL, 1, false, {ip(100, 101, 2, 3)}},
         false},
        {"a blackhole route", {RTN_BLACKHOLE, 7, true, {ip(100, 101, 2, 3)}}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(throughTailnet(c.route), c.tailnet) << c.name;
    }
}

// The kernel's own answer, in whatever namespace the test runs: loopback is a local route by
// the loopback interface, which has no kind, and holds 127.0.0.1.
TEST(KernelRoutes, TellsTheRouteItsInterfaceAndTheInterfacesAddresses)
{
    const auto route = KernelRoutes::routeTo(ip(127, 0, 0, 1), 5004, 5004);
    // The checks below read through the result, so the test stops here without one.
    ASSERT_TRUE(route);
    EXPECT_EQ(route->type, RTN_LOCAL);
    EXPECT_GT(route->interfaceIndex, 0);
    EXPECT_FALSE(route->softwareInterface);
    EXPECT_NE(std::ranges::find(route->interfaceAddresses, ip(127, 0, 0, 1)),
              route->interfaceAddresses.end());
    EXPECT_FALSE(throughTailnet(*route));
}

TEST(KernelRoutes, ReadsOnlyDottedIpv4)
{
    EXPECT_EQ(parseIpv4("100.64.0.5"), ip(100, 64, 0, 5));
    // Nothing, three parts, an octet above 255, an IPv6 address and a host name: each has to give
    // no value.
    for (const char* text : {"", "100.64.0", "100.64.0.256", "::1", "host.example"}) {
        EXPECT_FALSE(parseIpv4(text)) << text;
    }
}

} // namespace
} // namespace ondrevo
