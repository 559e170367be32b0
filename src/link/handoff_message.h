#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrevo {

// What a launch hands to the running instance.
struct Handover {
    // Its command-line links, in order.
    std::vector<std::string> links;
    // The token it was started with (XDG_ACTIVATION_TOKEN or DESKTOP_STARTUP_ID), which lets
    // the running instance take the focus; empty when it had none.
    std::string activationToken;
};

// The message a second launch sends to the running instance. Layout, integers big-endian:
//   8 bytes  handoffMagic (the last byte is the format version)
//   4 bytes  length of the activation token, then that many bytes
//   4 bytes  number of links
//   per link: 4 bytes length, then that many bytes
// The running instance answers a complete message with the one byte acknowledgement. One
// that has no room for another client answers busy at once, before reading anything, so the
// launch knows its links were not taken and may try again.
// Pure functions and values; safe on any thread.
namespace handoff {

inline constexpr std::string_view magic{"ONDREVO\x02", 8};
inline constexpr char acknowledgement = '\x06';
inline constexpr char busy = '\x15';

// The kernel passes no single argument longer than this (MAX_ARG_STRLEN, with its NUL), so
// every link of a command line fits.
inline constexpr std::size_t maxLinkBytes = 128 * 1024;
// Only the first link is ever looked at; the rest are carried so that a hand-off is
// delivered like a launch, but within bounds.
inline constexpr std::size_t maxLinks = 64;
inline constexpr std::size_t maxLinkBytesTotal = 256 * 1024;
// Activation tokens and startup ids are short opaque words; anything longer is not one.
inline constexpr std::size_t maxTokenBytes = 1024;
// Largest message that a reader accepts.
inline constexpr std::size_t maxMessageBytes =
    magic.size() + 4 + maxTokenBytes + 4 + maxLinks * 4 + maxLinkBytesTotal;

// Whether the token can be carried: within maxTokenBytes and printable ASCII without spaces,
// as both kinds of token are; such a token goes into a Wayland request or an X11
// startup-notification message unchanged.
bool isCarriableToken(std::string_view token);

// The message for this hand-over. Links past either bound are left out: only the leading
// ones matter to the receiver. A token that cannot be carried is left out too: the links
// still go, only the focus may not follow. Nothing when the first link alone is longer than
// maxLinkBytes.
std::optional<std::string> encode(const Handover& handover);

} // namespace handoff

// Reads one hand-off message from bytes as they arrive, in pieces of any size. It keeps no
// more than the bounds above allow and refuses, for good, anything that breaks them, a
// wrong magic (another format version too), a token that cannot be carried, or bytes past
// the end of the message.
class HandoffReader {
public:
    enum class State { incomplete, complete, refused };

    State feed(std::string_view bytes);
    State state() const { return state_; }
    // The links and token of a complete message; empty before completion.
    Handover take();

private:
    enum class Field { magic, tokenLength, token, count, length, link };

    bool step(std::string_view& bytes);
    bool fill(std::string_view& bytes, std::size_t size);
    bool fillVariable(std::string& field, std::string_view& bytes) const;
    std::uint32_t number() const;
    void refuse();

    State state_ = State::incomplete;
    Field field_ = Field::magic;
    std::string header_;
    std::uint32_t count_ = 0;
    std::uint32_t length_ = 0;
    std::size_t total_ = 0;
    std::string token_;
    std::vector<std::string> links_;
};

} // namespace ondrevo
