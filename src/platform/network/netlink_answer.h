#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace ondrevo {

// The kernel's answers over rtnetlink, read as bytes: nothing here touches a socket, so any
// answer, however it is cut or bent, can be tried on it. Every length is checked against the
// bytes that hold it before anything is read through it, and a message or attribute that does
// not fit makes the whole answer unusable rather than half-read. Pure functions; any thread.

// One message of an answer, its body (what follows the message's header) still unread.
struct NetlinkMessage {
    std::uint16_t type = 0;
    std::uint16_t flags = 0;
    std::span<const std::uint8_t> body;
};

enum class AnswerState {
    // The datagram ended and the answer goes on in the next one.
    more,
    // The answer is complete.
    done,
    // The kernel reported an error, or the answer was malformed (or `take` refused it).
    failed,
    // The kernel's tables changed while it dumped them (NLM_F_DUMP_INTR): what was taken is
    // inconsistent, and the question is to be asked again.
    interrupted,
};

// Reads one datagram of the answer to the request numbered `sequence`, and hands each of its
// messages for that request to `take`, which returns false when the message is not what it
// asked for. A single answer (`dump` false) is done with its first message; a dump with its
// NLMSG_DONE. Messages numbered otherwise (an earlier question's leftovers) are passed over.
AnswerState readAnswer(std::span<const std::uint8_t> datagram, std::uint32_t sequence, bool dump,
                       const std::function<bool(const NetlinkMessage&)>& take);

// RTM_NEWROUTE: the route's type and the interface it leaves by (0 when it names none).
struct RouteAnswer {
    unsigned char type = 0;
    int interfaceIndex = 0;
};
std::optional<RouteAnswer> readRoute(const NetlinkMessage& message);

// RTM_NEWLINK: the interface and its kind (IFLA_INFO_KIND), empty when it has none.
struct LinkAnswer {
    int index = 0;
    std::string kind;
};
std::optional<LinkAnswer> readLink(const NetlinkMessage& message);

// RTM_NEWADDR: the interface, its address family, and for IPv4 its own address (host byte
// order) when the message carries one.
struct AddressAnswer {
    int index = 0;
    unsigned char family = 0;
    std::optional<std::uint32_t> address;
};
std::optional<AddressAnswer> readAddress(const NetlinkMessage& message);

} // namespace ondrevo
