#include "platform/network/kernel_routes.h"

#include "platform/network/netlink_answer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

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
    // dump or the single answer.
    AnswerState ask(std::span<std::uint8_t> request,
                    const std::function<bool(const NetlinkMessage&)>& take)
    {
        nlmsghdr header;
        std::memcpy(&header, request.data(), sizeof header);
        header.nlmsg_seq = ++sequence_;
        std::memcpy(request.data(), &header, sizeof header);
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (::sendto(fd_, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
                     sizeof kernel) < 0) {
            return AnswerState::failed;
        }
        const bool dump = (header.nlmsg_flags & NLM_F_DUMP) != 0;
        for (;;) {
            const auto datagram = receive();
            if (!datagram) {
                return AnswerState::failed;
            }
            const auto state = readAnswer(*datagram, header.nlmsg_seq, dump, take);
            if (state != AnswerState::more) {
                return state;
            }
        }
    }

private:
    // The next datagram from the kernel, whole, or nothing.
    std::optional<std::span<const std::uint8_t>> receive()
    {
        for (;;) {
            // Its size first: a link's answer carries its statistics, and a dump's parts are
            // cut to the kernel's own buffers, which may be larger than a page.
            const ssize_t size = ::recv(fd_, nullptr, 0, MSG_PEEK | MSG_TRUNC);
            if (size < 0 && errno == EINTR) {
                continue;
            }
            if (size <= 0) {
                return std::nullopt;
            }
            if (buffer_.size() < static_cast<std::size_t>(size)) {
                buffer_.resize(static_cast<std::size_t>(size));
            }
            sockaddr_nl sender{};
            iovec part{buffer_.data(), buffer_.size()};
            msghdr header{};
            header.msg_name = &sender;
            header.msg_namelen = sizeof sender;
            header.msg_iov = &part;
            header.msg_iovlen = 1;
            const ssize_t got = ::recvmsg(fd_, &header, 0);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // A datagram cut short would be read as if it were whole.
            if (got <= 0 || (header.msg_flags & MSG_TRUNC) != 0) {
                return std::nullopt;
            }
            // Only the kernel's own answers.
            if (sender.nl_pid != 0) {
                continue;
            }
            return std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(got));
        }
    }

    int fd_;
    unsigned int sequence_ = 0;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(32768);
};

// A request: the header, the message's fixed part and room for attributes.
class Request {
public:
    template <typename Fixed>
    Request(std::uint16_t type, std::uint16_t flags, const Fixed& fixed)
        : bytes_(NLMSG_LENGTH(sizeof(Fixed)))
    {
        nlmsghdr header{};
        header.nlmsg_len = static_cast<std::uint32_t>(bytes_.size());
        header.nlmsg_type = type;
        header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
        std::memcpy(bytes_.data(), &header, sizeof header);
        std::memcpy(bytes_.data() + NLMSG_HDRLEN, &fixed, sizeof fixed);
    }

    template <typename Value> void add(unsigned short type, const Value& value)
    {
        const rtattr attribute{static_cast<unsigned short>(RTA_LENGTH(sizeof value)), type};
        const std::size_t at = NLMSG_ALIGN(bytes_.size());
        bytes_.resize(at + RTA_SPACE(sizeof value));
        std::memcpy(bytes_.data() + at, &attribute, sizeof attribute);
        std::memcpy(bytes_.data() + at + RTA_LENGTH(0), &value, sizeof value);
        const auto length = static_cast<std::uint32_t>(bytes_.size());
        std::memcpy(bytes_.data() + offsetof(nlmsghdr, nlmsg_len), &length, sizeof length);
    }

    std::span<std::uint8_t> bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// The interface the route to `host` leaves by, and the route's type.
bool askRoute(RouteSocket& socket, std::uint32_t host, std::uint16_t sourcePort,
              std::uint16_t destinationPort, RouteFacts& facts)
{
    rtmsg fixed{};
    fixed.rtm_family = AF_INET;
    fixed.rtm_dst_len = 32;
    Request request(RTM_GETROUTE, 0, fixed);
    request.add(RTA_DST, std::uint32_t{htonl(host)});
    // The stream's own datagram, so that a rule on protocol or ports is applied as it would
    // be to the stream.
    if (sourcePort != 0 && destinationPort != 0) {
        request.add(RTA_IP_PROTO, std::uint8_t{IPPROTO_UDP});
        request.add(RTA_SPORT, std::uint16_t{htons(sourcePort)});
        request.add(RTA_DPORT, std::uint16_t{htons(destinationPort)});
    }
    bool answered = false;
    const auto state = socket.ask(request.bytes(), [&](const NetlinkMessage& message) {
        const auto route = readRoute(message);
        if (!route) {
            return false;
        }
        facts.type = route->type;
        facts.interfaceIndex = route->interfaceIndex;
        answered = true;
        return true;
    });
    return state == AnswerState::done && answered;
}

// The interface's kind, which the kernel names for every software interface and for none
// of the network cards.
bool askKind(RouteSocket& socket, int index, RouteFacts& facts)
{
    ifinfomsg fixed{};
    fixed.ifi_family = AF_UNSPEC;
    fixed.ifi_index = index;
    Request request(RTM_GETLINK, 0, fixed);
    bool answered = false;
    const auto state = socket.ask(request.bytes(), [&](const NetlinkMessage& message) {
        auto link = readLink(message);
        if (!link || link->index != index) {
            return false;
        }
        facts.kind = std::move(link->kind);
        answered = true;
        return true;
    });
    return state == AnswerState::done && answered;
}

// The interface's own IPv4 addresses. A dump that the kernel reports interrupted by a change
// is asked again, a few times, since a half-old, half-new list could hold an address the
// interface no longer has.
bool askAddresses(RouteSocket& socket, int index, RouteFacts& facts)
{
    ifaddrmsg fixed{};
    fixed.ifa_family = AF_INET;
    for (int attempt = 0; attempt < 5; ++attempt) {
        Request request(RTM_GETADDR, NLM_F_DUMP, fixed);
        std::vector<std::uint32_t> addresses;
        const auto state = socket.ask(request.bytes(), [&](const NetlinkMessage& message) {
            const auto address = readAddress(message);
            if (!address) {
                return false;
            }
            if (address->family == AF_INET && address->index == index && address->address) {
                addresses.push_back(*address->address);
            }
            return true;
        });
        if (state == AnswerState::done) {
            facts.interfaceAddresses = std::move(addresses);
            return true;
        }
        if (state != AnswerState::interrupted) {
            return false;
        }
    }
    return false;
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
