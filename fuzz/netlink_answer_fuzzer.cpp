#include "platform/network/netlink_answer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <linux/rtnetlink.h>
#include <span>

// Whatever a datagram from rtnetlink holds, the reader of answers stays within its bounds,
// reads every message of its request through the reader of its kind, and hands over no more
// than one message of a single answer. The first byte chooses a dump or a single answer; the
// rest is the datagram, for the request numbered 1.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const bool dump = (data[0] & 1) != 0;
    const std::span<const std::uint8_t> datagram(data + 1, size - 1);
    int taken = 0;
    const auto take = [&](const ondrevo::NetlinkMessage& message) {
        ++taken;
        if (message.body.data() < datagram.data() ||
            message.body.data() + message.body.size() > datagram.data() + datagram.size()) {
            std::abort();
        }
        switch (message.type) {
        case RTM_NEWROUTE: {
            const auto route = ondrevo::readRoute(message);
            if (route && route->interfaceIndex < 0) {
                std::abort();
            }
            return route.has_value();
        }
        case RTM_NEWLINK: {
            const auto link = ondrevo::readLink(message);
            if (link && link->kind.size() >= message.body.size()) {
                std::abort();
            }
            return link.has_value();
        }
        default:
            return ondrevo::readAddress(message).has_value();
        }
    };
    const auto state = ondrevo::readAnswer(datagram, 1, dump, take);
    if (!dump && taken > 1) {
        std::abort();
    }
    // The same bytes read the same way again.
    if (ondrevo::readAnswer(datagram, 1, dump, take) != state) {
        std::abort();
    }
    return 0;
}
