#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrevo {

// The message a second launch sends to the running instance: its command-line links, in
// order. Layout, integers big-endian:
//   8 bytes  handoffMagic (the last byte is the format version)
//   4 bytes  number of links
//   per link: 4 bytes length, then that many bytes
// The running instance answers a complete message with the one byte handoffAcknowledgement.
// Pure functions and values; safe on any thread.
namespace handoff {

inline constexpr std::string_view magic{"ONDREVO\x01", 8};
inline constexpr char acknowledgement = '\x06';

// The kernel passes no single argument longer than this (MAX_ARG_STRLEN, with its NUL), so
// every link of a command line fits.
inline constexpr std::size_t maxLinkBytes = 128 * 1024;
// Only the first link is ever looked at; the rest are carried so that a hand-off is
// delivered like a launch, but within bounds.
inline constexpr std::size_t maxLinks = 64;
inline constexpr std::size_t maxLinkBytesTotal = 256 * 1024;
// Largest message that a reader accepts.
inline constexpr std::size_t maxMessageBytes = magic.size() + 4 + maxLinks * 4 + maxLinkBytesTotal;

// The message for these links. Links past either bound are left out: only the leading ones
// matter to the receiver. Nothing when the first link alone is longer than maxLinkBytes.
std::optional<std::string> encode(const std::vector<std::string>& links);

} // namespace handoff

// Reads one hand-off message from bytes as they arrive, in pieces of any size. It keeps no
// more than the bounds above allow and refuses, for good, anything that breaks them, a
// wrong magic, or bytes past the end of the message.
class HandoffReader {
public:
    enum class State { incomplete, complete, refused };

    State feed(std::string_view bytes);
    State state() const { return state_; }
    // The links of a complete message, in order; empty before completion.
    std::vector<std::string> takeLinks();

private:
    enum class Field { magic, count, length, link };

    bool step(std::string_view& bytes);
    bool fill(std::string_view& bytes, std::size_t size);
    std::uint32_t number() const;
    void refuse();

    State state_ = State::incomplete;
    Field field_ = Field::magic;
    std::string header_;
    std::uint32_t count_ = 0;
    std::uint32_t length_ = 0;
    std::size_t total_ = 0;
    std::vector<std::string> links_;
};

} // namespace ondrevo
