/*
 * Judges route facts that were already gathered, without asking the kernel; every condition must
 * hold, and one in-range address on the interface suffices.
 */
#include "platform/network/tailnet_route.h"

#include <algorithm>
#include <linux/rtnetlink.h>

namespace ondrevo {

bool throughTailnet(std::uint32_t host, const RouteFacts& route)
{
    const bool tunnel = route.kind == "tun" || route.kind == "wireguard";
    return inTailnetRange(host) && route.type == RTN_UNICAST && route.interfaceIndex > 0 &&
           tunnel && std::ranges::any_of(route.interfaceAddresses, inTailnetRange);
}

} // namespace ondrevo
