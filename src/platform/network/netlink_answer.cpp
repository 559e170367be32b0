#include "platform/network/netlink_answer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

namespace ondrevo {

namespace {

// Netlink aligns every message and attribute to 4 bytes.
constexpr std::size_t align4(std::size_t size)
{
    return (size + 3) & ~std::size_t{3};
}

// The bytes may lie at any address (a fuzzer's input, a slice of a buffer): they are copied
// out, never cast in place.
template <typename T> T readAt(std::span<const std::uint8_t> bytes, std::size_t at = 0)
{
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// Calls `each(type, payload)` for each attribute in `bytes`; false when one does not fit
// (shorter than its own header, longer than what is left, or bytes left over that no
// attribute can hold).
template <typename Each> bool forEachAttribute(std::span<const std::uint8_t> bytes, Each each)
{
    while (!bytes.empty()) {
        if (bytes.size() < sizeof(rtattr)) {
            return false;
        }
        const auto attribute = readAt<rtattr>(bytes);
        if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > bytes.size()) {
            return false;
        }
        const auto type = static_cast<unsigned short>(attribute.rta_type & NLA_TYPE_MASK);
        if (!each(type, bytes.subspan(sizeof(rtattr), attribute.rta_len - sizeof(rtattr)))) {
            return false;
        }
        // The last attribute's padding may be left out of the message.
        bytes = bytes.subspan(std::min(align4(attribute.rta_len), bytes.size()));
    }
    return true;
}

// The attributes that follow a message's fixed part `Fixed`, or nothing when the body cannot
// hold that part.
template <typename Fixed>
std::optional<std::span<const std::uint8_t>> attributesAfter(const NetlinkMessage& message)
{
    if (message.body.size() < sizeof(Fixed)) {
        return std::nullopt;
    }
    return message.body.subspan(std::min(align4(sizeof(Fixed)), message.body.size()));
}

template <typename Integer> bool readExact(std::span<const std::uint8_t> payload, Integer& to)
{
    if (payload.size() != sizeof to) {
        return false;
    }
    to = readAt<Integer>(payload);
    return true;
}

} // namespace

AnswerState readAnswer(std::span<const std::uint8_t> datagram, std::uint32_t sequence, bool dump,
                       const std::function<bool(const NetlinkMessage&)>& take)
{
    while (!datagram.empty()) {
        if (datagram.size() < sizeof(nlmsghdr)) {
            return AnswerState::failed;
        }
        const auto header = readAt<nlmsghdr>(datagram);
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > datagram.size()) {
            return AnswerState::failed;
        }
        const NetlinkMessage message{
            header.nlmsg_type, header.nlmsg_flags,
            datagram.subspan(sizeof(nlmsghdr), header.nlmsg_len - sizeof(nlmsghdr))};
        datagram = datagram.subspan(std::min(align4(header.nlmsg_len), datagram.size()));
        if (header.nlmsg_seq != sequence || header.nlmsg_type == NLMSG_NOOP) {
            continue;
        }
        if ((header.nlmsg_flags & NLM_F_DUMP_INTR) != 0) {
            return AnswerState::interrupted;
        }
        switch (header.nlmsg_type) {
        case NLMSG_ERROR: {
            // The error code and the request it answers; an acknowledgement has code 0.
            if (message.body.size() < sizeof(nlmsgerr)) {
                return AnswerState::failed;
            }
            return readAt<nlmsgerr>(message.body).error == 0 ? AnswerState::done
                                                             : AnswerState::failed;
        }
        case NLMSG_DONE:
            // A dump that failed midway ends with the error in place of its count.
            if (message.body.size() >= sizeof(int) && readAt<int>(message.body) < 0) {
                return AnswerState::failed;
            }
            return AnswerState::done;
        case NLMSG_OVERRUN:
            return AnswerState::failed;
        default:
            if (!take(message)) {
                return AnswerState::failed;
            }
            if (!dump) {
                return AnswerState::done;
            }
        }
    }
    return AnswerState::more;
}

std::optional<RouteAnswer> readRoute(const NetlinkMessage& message)
{
    const auto attributes = attributesAfter<rtmsg>(message);
    if (message.type != RTM_NEWROUTE || !attributes) {
        return std::nullopt;
    }
    RouteAnswer route;
    route.type = readAt<rtmsg>(message.body).rtm_type;
    const bool whole =
        forEachAttribute(*attributes, [&](unsigned short type, std::span<const std::uint8_t> p) {
            return type != RTA_OIF || readExact(p, route.interfaceIndex);
        });
    if (!whole || route.interfaceIndex < 0) {
        return std::nullopt;
    }
    return route;
}

std::optional<LinkAnswer> readLink(const NetlinkMessage& message)
{
    const auto attributes = attributesAfter<ifinfomsg>(message);
    if (message.type != RTM_NEWLINK || !attributes) {
        return std::nullopt;
    }
    LinkAnswer link;
    link.index = readAt<ifinfomsg>(message.body).ifi_index;
    const auto kindOf = [&](unsigned short type, std::span<const std::uint8_t> payload) {
        if (type == IFLA_INFO_KIND) {
            // A C string; the kernel counts its terminating NUL.
            const auto* text = reinterpret_cast<const char*>(payload.data());
            link.kind.assign(text, ::strnlen(text, payload.size()));
        }
        return true;
    };
    const bool whole = forEachAttribute(
        *attributes, [&](unsigned short type, std::span<const std::uint8_t> payload) {
            return type != IFLA_LINKINFO || forEachAttribute(payload, kindOf);
        });
    if (!whole) {
        return std::nullopt;
    }
    return link;
}

std::optional<AddressAnswer> readAddress(const NetlinkMessage& message)
{
    const auto attributes = attributesAfter<ifaddrmsg>(message);
    if (message.type != RTM_NEWADDR || !attributes) {
        return std::nullopt;
    }
    const auto fixed = readAt<ifaddrmsg>(message.body);
    AddressAnswer address;
    address.index = static_cast<int>(fixed.ifa_index);
    address.family = fixed.ifa_family;
    // IFA_LOCAL is the interface's own address; IFA_ADDRESS is the peer's on a
    // point-to-point link, and the own one otherwise, where IFA_LOCAL may be missing.
    std::optional<std::uint32_t> local;
    std::optional<std::uint32_t> other;
    const bool whole = forEachAttribute(
        *attributes, [&](unsigned short type, std::span<const std::uint8_t> payload) {
            if (fixed.ifa_family != AF_INET || (type != IFA_LOCAL && type != IFA_ADDRESS)) {
                return true;
            }
            std::uint32_t value = 0;
            if (!readExact(payload, value)) {
                return false;
            }
            (type == IFA_LOCAL ? local : other) = ntohl(value);
            return true;
        });
    if (!whole) {
        return std::nullopt;
    }
    address.address = local ? local : other;
    return address;
}

} // namespace ondrevo
