/*
 * Checks readAnswer and the readers of route, link and address messages against datagrams built by
 * hand, with no netlink socket involved. The builders nest: attribute pads a payload, message puts
 * attributes behind a fixed part and a header, concat joins messages into one datagram. read then
 * plays the caller: it gives readAnswer a callback that picks a reader by message type, and
 * returns the final state with what was collected. Well-formed answers come first, then the ways
 * an answer ends, then lengths that disagree with the bytes.
 */
#include "platform/network/netlink_answer.h"

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <span>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace ondrevo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Adds the bytes, then zeros up to the next multiple of 4, where netlink wants the next attribute
// or message to begin. The total is rounded, not size: 5 bytes added at offset 4 end at 9, and the
// buffer grows to 12.
void append(Bytes& to, const void* data, std::size_t size)
{
    // Copied, not inserted: GCC 12 at -O3 warns of bounds it misreads in vector::insert.
    const std::size_t at = to.size();
    to.resize((at + size + 3) & ~std::size_t{3});
    // An empty vector's data() may be null, which memcpy does not allow even for a size of 0.
    if (size > 0) {
        std::memcpy(to.data() + at, data, size);
    }
}

Bytes attribute(unsigned short type, const Bytes& payload)
{
    // The length counts the 4 byte header and the payload but not the padding: "tun0" with its NUL
    // is 5 bytes, so it says 9 while the attribute fills 12.
    const rtattr header{static_cast<unsigned short>(RTA_LENGTH(payload.size())), type};
    Bytes bytes;
    append(bytes, &header, sizeof header);
    bytes.resize(sizeof header);
    append(bytes, payload.data(), payload.size());
    return bytes;
}

template <typename T> Bytes bytesOf(const T& value)
{
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// One message as the kernel lays it out: header, fixed part, attributes.
template <typename Fixed>
Bytes message(std::uint16_t type, std::uint32_t sequence, const Fixed& fixed,
              const std::vector<Bytes>& attributes = {}, std::uint16_t flags = 0)
{
    Bytes body;
    append(body, &fixed, sizeof fixed);
    for (const auto& a : attributes) {
        append(body, a.data(), a.size());
    }
    // The body is built first because the header carries its size: 16 for the header, 12 for an
    // rtmsg and 8 for a four-byte attribute make 36. The struct takes flags before sequence, the
    // reverse of this function's parameters.
    nlmsghdr header{static_cast<std::uint32_t>(NLMSG_HDRLEN + body.size()), type, flags, sequence,
                    0};
    Bytes bytes;
    append(bytes, &header, sizeof header);
    append(bytes, body.data(), body.size());
    return bytes;
}

Bytes concat(const std::vector<Bytes>& parts)
{
    Bytes all;
    for (const auto& p : parts) {
        append(all, p.data(), p.size());
    }
    return all;
}

rtmsg unicastRoute()
{
    rtmsg route{};
    route.rtm_family = AF_INET;
    route.rtm_type = RTN_UNICAST;
    return route;
}

Bytes kindOf(const std::string& kind)
{
    Bytes text(kind.begin(), kind.end());
    text.push_back(0);
    return attribute(IFLA_LINKINFO, attribute(IFLA_INFO_KIND, text));
}

ifaddrmsg addressOn(int index, unsigned char family = AF_INET)
{
    ifaddrmsg address{};
    address.ifa_family = family;
    address.ifa_index = static_cast<unsigned>(index);
    return address;
}

// inet_pton leaves the address in network order, as address attributes carry it. The tests compare
// with host-order numbers, so the reader under test has to convert.
Bytes ipv4(const char* text)
{
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return bytesOf(address.s_addr);
}

nlmsgerr errorCode(int code)
{
    nlmsgerr error{};
    error.error = code;
    return error;
}

// Reads the datagram for request 7, collecting what each reader makes of the messages.
struct Reading {
    AnswerState state;
    std::vector<RouteAnswer> routes;
    std::vector<LinkAnswer> links;
    std::vector<AddressAnswer> addresses;
};

// A reader's empty result becomes false, so that a message it refuses can fail the whole answer
// instead of being dropped unnoticed.
template <typename T> bool keep(const std::optional<T>& value, std::vector<T>& into)
{
    if (value) {
        into.push_back(*value);
    }
    return value.has_value();
}

Reading read(std::span<const std::uint8_t> datagram, bool dump)
{
    Reading reading;
    // The callback fills the vectors by reference while readAnswer is still running; state is set
    // only once it returns.
    reading.state = readAnswer(datagram, 7, dump, [&](const NetlinkMessage& m) {
        if (m.type == RTM_NEWROUTE) {
            return keep(readRoute(m), reading.routes);
        }
        if (m.type == RTM_NEWLINK) {
            return keep(readLink(m), reading.links);
        }
        // Whatever is neither a route nor a link ends up here, not only RTM_NEWADDR. A message of
        // an unexpected type thus has to be refused by readAnswer or by readAddress.
        return keep(readAddress(m), reading.addresses);
    });
    return reading;
}

TEST(NetlinkAnswer, ReadsTheRouteTheLinksKindAndTheAddresses)
{
    const auto route =
        read(message(RTM_NEWROUTE, 7, unicastRoute(),
                     {attribute(RTA_DST, ipv4("100.64.0.5")), attribute(RTA_OIF, bytesOf(int{9}))}),
             false);
    EXPECT_EQ(route.state, AnswerState::done);
    ASSERT_EQ(route.routes.size(), 1u);
    EXPECT_EQ(route.routes[0].type, RTN_UNICAST);
    EXPECT_EQ(route.routes[0].interfaceIndex, 9);

    ifinfomsg link{};
    link.ifi_index = 9;
    const auto links =
        read(message(RTM_NEWLINK, 7, link,
                     {attribute(IFLA_IFNAME, {'t', 'u', 'n', '0', 0}), kindOf("tun")}),
             false);
    EXPECT_EQ(links.state, AnswerState::done);
    ASSERT_EQ(links.links.size(), 1u);
    EXPECT_EQ(links.links[0].index, 9);
    EXPECT_EQ(links.links[0].kind, "tun");

    // A dump in two datagrams: a point-to-point address (IFA_LOCAL its own, IFA_ADDRESS the
    // peer's), a plain one (IFA_ADDRESS alone), an IPv6 one, then the end.
    const auto first =
        read(concat({message(RTM_NEWADDR, 7, addressOn(9),
                             {attribute(IFA_ADDRESS, ipv4("100.64.0.5")),
                              attribute(IFA_LOCAL, ipv4("100.100.0.1"))},
                             NLM_F_MULTI),
                     message(RTM_NEWADDR, 7, addressOn(3),
                             {attribute(IFA_ADDRESS, ipv4("198.18.0.2"))}, NLM_F_MULTI)}),
             true);
    EXPECT_EQ(first.state, AnswerState::more);
    ASSERT_EQ(first.addresses.size(), 2u);
    EXPECT_EQ(first.addresses[0].index, 9);
    EXPECT_EQ(first.addresses[0].address, 0x64640001u);
    EXPECT_EQ(first.addresses[1].address, 0xC6120002u);
    const auto last = read(concat({message(RTM_NEWADDR, 7, addressOn(9, AF_INET6),
                                           {attribute(IFA_ADDRESS, Bytes(16, 0xfd))}, NLM_F_MULTI),
                                   message(NLMSG_DONE, 7, int{0}, {}, NLM_F_MULTI)}),
                           true);
    EXPECT_EQ(last.state, AnswerState::done);
    ASSERT_EQ(last.addresses.size(), 1u);
    // An IPv6 entry is kept without an address rather than refused, since the dump it belongs to
    // must still end as done.
    EXPECT_FALSE(last.addresses[0].address);
}

TEST(NetlinkAnswer, EndsOnTheKernelsWordAndPassesOverOtherQuestions)
{
    struct Case {
        const char* name;
        Bytes datagram;
        bool dump;
        AnswerState state;
    };
    ifinfomsg link{};
    link.ifi_index = 2;
    // NLMSG_DONE carries a code just as NLMSG_ERROR does, so a DONE with -EINTR is a failure.
    // NLM_F_DUMP_INTR makes the dump interrupted even though it closes with code 0. Sequence 6 is
    // not the request's 7: such messages are passed over, and alone they leave the state at more.
    // The links here have no attributes, so a missing kind must not make them unreadable.
    const std::vector<Case> cases = {
        {"an acknowledgement", message(NLMSG_ERROR, 7, errorCode(0)), false, AnswerState::done},
        {"an error", message(NLMSG_ERROR, 7, errorCode(-ENETUNREACH)), false, AnswerState::failed},
        {"a dump that failed midway", message(NLMSG_DONE, 7, int{-EINTR}), true,
         AnswerState::failed},
        {"the kernel's buffer overran", message(NLMSG_OVERRUN, 7, int{0}), true,
         AnswerState::failed},
        {"a dump the tables changed under",
         concat({message(RTM_NEWLINK, 7, link, {}, NLM_F_MULTI),
                 message(RTM_NEWLINK, 7, link, {}, NLM_F_MULTI | NLM_F_DUMP_INTR),
                 message(NLMSG_DONE, 7, int{0}, {}, NLM_F_MULTI | NLM_F_DUMP_INTR)}),
         true, AnswerState::interrupted},
        {"an earlier question's error, then this one's answer",
         concat({message(NLMSG_ERROR, 6, errorCode(-ENODEV)), message(RTM_NEWLINK, 7, link)}),
         false, AnswerState::done},
        {"only an earlier question's answer", message(RTM_NEWLINK, 6, link), false,
         AnswerState::more},
        {"an empty datagram", {}, true, AnswerState::more},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read(c.datagram, c.dump).state, c.state) << c.name;
    }
}

// Every length is held against the bytes that carry it: what does not fit fails the answer,
// and nothing is read past it (the sanitizer build watches that).
TEST(NetlinkAnswer, RefusesWhatDoesNotFit)
{
    const auto route =
        message(RTM_NEWROUTE, 7, unicastRoute(), {attribute(RTA_OIF, bytesOf(int{9}))});
    // Overwrites nlmsg_len, the header's first field, without changing how many bytes there are.
    // The bytes are taken by value, so the route that the cases share stays as built.
    auto withLength = [](Bytes bytes, std::uint32_t length) {
        if (bytes.size() >= sizeof length) {
            std::memcpy(bytes.data(), &length, sizeof length);
        }
        return bytes;
    };
    auto cut = [](Bytes bytes, std::size_t size) {
        bytes.resize(size);
        return bytes;
    };
    const Bytes shortError =
        withLength(cut(message(NLMSG_ERROR, 7, errorCode(0)), NLMSG_HDRLEN + 4), NLMSG_HDRLEN + 4);
    ifinfomsg link{};
    // The shared route is 36 bytes: a claim of 40 runs past it, one of 8 is less than the 16 byte
    // header. Where a body is cut, the length is set to match, so that only the check on the body
    // can refuse it: 8 bytes for a 12 byte rtmsg, 4 for a 20 byte nlmsgerr. Handwritten attributes
    // start with their length, low byte first: 12, 0 claims 12 bytes where 8 are given, and 2, 0
    // claims less than the attribute's own 4 byte header.
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"less than a header", cut(route, 10)},
        {"a length past the datagram",
         withLength(route, static_cast<std::uint32_t>(route.size() + 4))},
        {"a length shorter than the header", withLength(route, 8)},
        {"an error too short for its code and request", shortError},
        {"a route's body shorter than its fixed part",
         withLength(cut(route, NLMSG_HDRLEN + 8), NLMSG_HDRLEN + 8)},
        {"an attribute longer than the message",
         message(RTM_NEWROUTE, 7, unicastRoute(), {Bytes{12, 0, RTA_OIF, 0, 9, 0, 0, 0}})},
        {"an attribute shorter than its own header",
         message(RTM_NEWROUTE, 7, unicastRoute(), {Bytes{2, 0, RTA_OIF, 0}})},
        {"an interface index that is not four bytes",
         message(RTM_NEWROUTE, 7, unicastRoute(), {attribute(RTA_OIF, Bytes{9, 0})})},
        {"a link's kind past its nest",
         message(RTM_NEWLINK, 7, link,
                 {attribute(IFLA_LINKINFO, Bytes{12, 0, IFLA_INFO_KIND, 0, 't', 'u', 'n', 0})})},
        {
            "an address that is not four bytes",
            message(RTM_NEWADDR, 7, addressOn(9), {attribute(IFA_LOCAL, Bytes{100, 64})}),
        },
        {"an answer of another kind than asked", message(NLMSG_MIN_TYPE + 100, 7, unicastRoute())},
    };
    for (const auto& [name, datagram] : cases) {
        const auto reading = read(datagram, false);
        EXPECT_EQ(reading.state, AnswerState::failed) << name;
        EXPECT_TRUE(reading.routes.empty() && reading.links.empty()) << name;
    }

    // A message whose length runs past the datagram, over bytes that would read as a whole
    // route: they lie beyond what was received (a buffer's leftovers), and are not read.
    const auto whole =
        message(RTM_NEWROUTE, 7, unicastRoute(), {attribute(RTA_OIF, bytesOf(int{9}))});
    // The first 28 of 36 bytes count as received: the header, which still says 36, and the rtmsg,
    // but not the RTA_OIF behind them. The span only refers to whole, which must outlive it.
    const auto received = std::span<const std::uint8_t>(whole).first(whole.size() - 8);
    EXPECT_EQ(read(received, false).state, AnswerState::failed);
}

} // namespace
} // namespace ondrevo
