/*
 * Tests route facts already gathered, without asking the kernel; an interface that holds no
 * addresses fails.
 */
#include "platform/network/tailnet_route.h"

#include <algorithm>
#include <linux/rtnetlink.h>

namespace ondrevo {

bool throughTailnet(const RouteFacts& route)
{
    return route.type == RTN_UNICAST && route.interfaceIndex > 0 && route.softwareInterface &&
           std::ranges::any_of(route.interfaceAddresses, inTailnetRange);
}

} // namespace ondrevo
