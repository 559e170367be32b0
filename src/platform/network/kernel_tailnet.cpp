/*
 * Parses the host as dotted IPv4 and asks the kernel for its route afresh on each call, so answers
 * follow routing changes.
 */
#include "platform/network/kernel_tailnet.h"

#include "platform/network/kernel_routes.h"

namespace ondrevo {

bool KernelTailnet::reaches(const std::string& host)
{
    return interfaceTo(host) > 0;
}

int KernelTailnet::interfaceTo(const std::string& host) const
{
    const auto address = parseIpv4(host.c_str());
    // Names are not resolved: "localhost" gives 0 without a kernel query.
    if (!address) {
        return 0;
    }
    const auto route = KernelRoutes::routeTo(*address, sourcePort_, destinationPort_);
    // No route and a route outside the tailnet both give 0.
    return route && throughTailnet(*address, *route) ? route->interfaceIndex : 0;
}

} // namespace ondrevo
