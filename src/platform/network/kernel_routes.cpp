#include "platform/network/kernel_routes.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

// The kernel's own macros walk its messages and attributes; they are C, with C's casts.
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wcast-align"

namespace ondrevo {

namespace {

// One rtnetlink socket for one question; closed with the object.
class RouteSocket {
public:
    RouteSocket() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE))
    {
        if (fd_ < 0) {
            return;
        }
        // The kernel answers at once; a bound keeps a wedged one from holding the caller.
        const timeval bound{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    }
    ~RouteSocket()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    RouteSocket(const RouteSocket&) = delete;
    RouteSocket& operator=(const RouteSocket&) = delete;

    bool ok() const { return fd_ >= 0; }

    // Sends the request and hands each message of the answer to `take`, up to the end of a
    // dump or the single answer; false when the kernel reports an error or nothing comes.
    template <typename Take> bool ask(nlmsghdr& request, Take take)
    {
        request.nlmsg_seq = ++sequence_;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (::sendto(fd_, &request, request.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                     sizeof kernel) < 0) {
            return false;
        }
        const bool dump = (request.nlmsg_flags & NLM_F_DUMP) != 0;
        for (;;) {
            const ssize_t got = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
            if (got <= 0) {
                return false;
            }
            auto length = static_cast<unsigned int>(got);
            for (auto* message = reinterpret_cast<nlmsghdr*>(buffer_.data());
                 NLMSG_OK(message, length); message = NLMSG_NEXT(message, length)) {
                if (message->nlmsg_seq != request.nlmsg_seq) {
                    continue;
                }
                if (message->nlmsg_type == NLMSG_DONE) {
                    return true;
                }
                if (message->nlmsg_type == NLMSG_ERROR) {
                    const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
                    return error->error == 0;
                }
                take(*message);
                if (!dump) {
                    return true;
                }
            }
        }
    }

private:
    int fd_;
    unsigned int sequence_ = 0;
    // A link's answer carries its statistics and can run to a few kilobytes; a dump's parts
    // are cut by the kernel to fit its own page-sized buffers.
    std::vector<char> buffer_ = std::vector<char>(32768);
};

template <typename Message, std::size_t Room> struct Request {
    nlmsghdr header;
    Message body;
    char attributes[Room];
};

template <typename Request>
void addAttribute(Request& request, unsigned short type, const void* data, unsigned short size)
{
    auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) +
                                                NLMSG_ALIGN(request.header.nlmsg_len));
    attribute->rta_type = type;
    attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
    std::memcpy(RTA_DATA(attribute), data, size);
    request.header.nlmsg_len =
        NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(attribute->rta_len);
}

// The interface the route to `host` leaves by, and the route's type.
bool askRoute(RouteSocket& socket, std::uint32_t host, std::uint16_t sourcePort,
              std::uint16_t destinationPort, RouteFacts& facts)
{
    Request<rtmsg, 64> request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.body.rtm_family = AF_INET;
    request.body.rtm_dst_len = 32;
    const std::uint32_t destination = htonl(host);
    addAttribute(request, RTA_DST, &destination, sizeof destination);
    // The stream's own datagram, so that a rule on protocol or ports is applied as it would
    // be to the stream.
    if (sourcePort != 0 && destinationPort != 0) {
        const std::uint8_t protocol = IPPROTO_UDP;
        addAttribute(request, RTA_IP_PROTO, &protocol, sizeof protocol);
        const std::uint16_t source = htons(sourcePort);
        addAttribute(request, RTA_SPORT, &source, sizeof source);
        const std::uint16_t target = htons(destinationPort);
        addAttribute(request, RTA_DPORT, &target, sizeof target);
    }

    bool answered = false;
    const bool ok = socket.ask(request.header, [&](const nlmsghdr& message) {
        if (message.nlmsg_type != RTM_NEWROUTE) {
            return;
        }
        const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(&message));
        facts.type = route->rtm_type;
        auto length = RTM_PAYLOAD(&message);
        for (auto* attribute = RTM_RTA(route); RTA_OK(attribute, length);
             attribute = RTA_NEXT(attribute, length)) {
            if (attribute->rta_type == RTA_OIF && RTA_PAYLOAD(attribute) >= sizeof(int)) {
                std::memcpy(&facts.interfaceIndex, RTA_DATA(attribute), sizeof(int));
            }
        }
        answered = true;
    });
    return ok && answered;
}

// Whether the interface has a kind: the kernel names one for every software interface
// (tun, wireguard, veth, bridge…) and none for a network card.
bool askKind(RouteSocket& socket, int index, RouteFacts& facts)
{
    Request<ifinfomsg, 16> request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.body.ifi_family = AF_UNSPEC;
    request.body.ifi_index = index;

    bool answered = false;
    const bool ok = socket.ask(request.header, [&](const nlmsghdr& message) {
        if (message.nlmsg_type != RTM_NEWLINK) {
            return;
        }
        const auto* link = static_cast<const ifinfomsg*>(NLMSG_DATA(&message));
        if (link->ifi_index != index) {
            return;
        }
        answered = true;
        auto length = IFLA_PAYLOAD(&message);
        for (auto* attribute = IFLA_RTA(link); RTA_OK(attribute, length);
             attribute = RTA_NEXT(attribute, length)) {
            if (attribute->rta_type != IFLA_LINKINFO) {
                continue;
            }
            auto inner = RTA_PAYLOAD(attribute);
            for (auto* info = static_cast<rtattr*>(RTA_DATA(attribute)); RTA_OK(info, inner);
                 info = RTA_NEXT(info, inner)) {
                if (info->rta_type == IFLA_INFO_KIND && RTA_PAYLOAD(info) > 0) {
                    facts.softwareInterface = true;
                }
            }
        }
    });
    return ok && answered;
}

// The interface's own IPv4 addresses.
bool askAddresses(RouteSocket& socket, int index, RouteFacts& facts)
{
    Request<ifaddrmsg, 4> request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    request.header.nlmsg_type = RTM_GETADDR;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.body.ifa_family = AF_INET;

    return socket.ask(request.header, [&](const nlmsghdr& message) {
        if (message.nlmsg_type != RTM_NEWADDR) {
            return;
        }
        const auto* address = static_cast<const ifaddrmsg*>(NLMSG_DATA(&message));
        if (address->ifa_family != AF_INET || static_cast<int>(address->ifa_index) != index) {
            return;
        }
        // IFA_LOCAL is the interface's own address; IFA_ADDRESS is the peer's on a
        // point-to-point link, and the own one otherwise, where IFA_LOCAL may be missing.
        std::optional<std::uint32_t> local;
        std::optional<std::uint32_t> other;
        auto length = IFA_PAYLOAD(&message);
        for (auto* attribute = IFA_RTA(address); RTA_OK(attribute, length);
             attribute = RTA_NEXT(attribute, length)) {
            if (RTA_PAYLOAD(attribute) < sizeof(std::uint32_t)) {
                continue;
            }
            std::uint32_t value = 0;
            std::memcpy(&value, RTA_DATA(attribute), sizeof value);
            if (attribute->rta_type == IFA_LOCAL) {
                local = ntohl(value);
            } else if (attribute->rta_type == IFA_ADDRESS) {
                other = ntohl(value);
            }
        }
        if (local || other) {
            facts.interfaceAddresses.push_back(local ? *local : *other);
        }
    });
}

} // namespace

std::optional<RouteFacts> KernelRoutes::routeTo(std::uint32_t host, std::uint16_t sourcePort,
                                                std::uint16_t destinationPort)
{
    RouteSocket socket;
    if (!socket.ok()) {
        return std::nullopt;
    }
    RouteFacts facts;
    if (!askRoute(socket, host, sourcePort, destinationPort, facts)) {
        return std::nullopt;
    }
    if (facts.interfaceIndex > 0 && (!askKind(socket, facts.interfaceIndex, facts) ||
                                     !askAddresses(socket, facts.interfaceIndex, facts))) {
        return std::nullopt;
    }
    return facts;
}

std::optional<std::uint32_t> parseIpv4(const char* text)
{
    in_addr address{};
    if (::inet_pton(AF_INET, text, &address) != 1) {
        return std::nullopt;
    }
    return ntohl(address.s_addr);
}

} // namespace ondrevo
