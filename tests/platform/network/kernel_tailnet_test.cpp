#include "platform/network/kernel_routes.h"
#include "platform/network/kernel_tailnet.h"
#include "platform/network/private_network.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

// The kernel's answers in a network namespace of the test's own (run through
// with_privileges.sh network): real interfaces of each kind the kernel can make, each holding
// a carrier's 100.x address with a route through it, beside Tailscale's tun and its table 52.

namespace ondrevo {
namespace {

using testing::run;

// Text of its parts; GCC 12 at -O3 misreads std::string's operator+ as overlapping copies.
template <typename... Parts> std::string text(const Parts&... parts)
{
    std::ostringstream out;
    (out << ... << parts);
    return out.str();
}

// A LAN with the default route, and Tailscale up with one peer, 100.64.0.5.
void laptop()
{
    ASSERT_TRUE(run("ip link add lan0 type veth peer name lan1 && ip link set lan1 up && "
                    "ip addr add 198.18.0.2/24 dev lan0 && ip link set lan0 up && "
                    "ip route add default via 198.18.0.1"));
    ASSERT_TRUE(testing::tailscaleRoutes("tailscale0", "100.100.0.1", {"100.64.0.5"}));
}

TEST(KernelTailnet, OnlyATunnelIsTheTailnetWhateverTheOtherKindsHold)
{
    if (!testing::enterPrivateNetwork()) {
        GTEST_SKIP() << "no network namespace of the test's own";
    }
    laptop();
    struct Case {
        std::string kind;
        std::string make; // after "ip link add x<N> "
        bool required;    // every Debian kernel has it, and so does the test machine's
    };
    const std::vector<Case> cases = {
        {"veth", "type veth peer name y%", true},
        {"bridge", "type bridge", true},
        {"macvlan", "link lan1 type macvlan", true},
        {"vxlan", "type vxlan id 5 dstport 4789", true},
        // Where the kernel has them as modules; not every kernel that runs the suite does.
        {"wireguard", "type wireguard", false},
        {"dummy", "type dummy", false},
        {"vlan", "link lan1 type vlan id 5", false},
        {"ipvlan", "link lan1 type ipvlan", false},
        {"bond", "type bond", false},
    };
    int made = 0;
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const auto& c = cases[n];
        const std::string name = text("x", n);
        std::string make = c.make;
        if (const auto at = make.find('%'); at != std::string::npos) {
            make.replace(at, 1, text(n));
        }
        if (!run(text("ip link add ", name, " ", make, " 2>/dev/null"))) {
            EXPECT_FALSE(c.required) << c.kind << ": the kernel would not make one";
            continue;
        }
        ++made;
        const std::string host = text("100.90.", n, ".1");
        ASSERT_TRUE(run(text("ip addr add 100.72.", n, ".4/32 dev ", name, " && ip link set ", name,
                             " up && ip route add ", host, "/32 dev ", name)));
        const auto route = KernelRoutes::routeTo(*parseIpv4(host.c_str()), 5004, 5004);
        ASSERT_TRUE(route) << c.kind;
        EXPECT_EQ(route->kind, c.kind);
        EXPECT_EQ(route->interfaceIndex, testing::interfaceIndex(name)) << c.kind;
        EXPECT_EQ(KernelTailnet(5004, 5004).reaches(host), c.kind == "wireguard") << c.kind;
    }
    EXPECT_GE(made, 4);

    // Tailscale's peer, through its tun; a 100.x host that is no peer, by the main table to
    // the LAN.
    const auto peer = KernelRoutes::routeTo(*parseIpv4("100.64.0.5"), 5004, 5004);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->kind, "tun");
    EXPECT_EQ(KernelTailnet(5004, 5004).interfaceTo("100.64.0.5"),
              testing::interfaceIndex("tailscale0"));
    const auto stranger = KernelRoutes::routeTo(*parseIpv4("100.64.0.9"), 5004, 5004);
    ASSERT_TRUE(stranger);
    EXPECT_EQ(stranger->kind, "veth");
    EXPECT_FALSE(KernelTailnet(5004, 5004).reaches("100.64.0.9"));
}

// With an exit node, Tailscale routes every host through its tun (a default route in table
// 52); the tailnet reaches only its own range all the same.
TEST(KernelTailnet, ExitNodeReachesOnlyHostsOfTheTailnet)
{
    if (!testing::enterPrivateNetwork()) {
        GTEST_SKIP() << "no network namespace of the test's own";
    }
    laptop();
    ASSERT_TRUE(run("ip route add default dev tailscale0 table 52"));
    const auto outside = KernelRoutes::routeTo(*parseIpv4("198.19.0.7"), 5004, 5004);
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->interfaceIndex, testing::interfaceIndex("tailscale0"));
    EXPECT_FALSE(KernelTailnet(5004, 5004).reaches("198.19.0.7"));
    EXPECT_TRUE(KernelTailnet(5004, 5004).reaches("100.64.0.9"));
}

} // namespace
} // namespace ondrevo
