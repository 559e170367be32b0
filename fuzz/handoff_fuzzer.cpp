#include "link/handoff_message.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

// Whatever arrives on the hand-off socket, in whatever pieces, the reader stays within its
// bounds, accepts only a token that can be carried, and a message it accepts reads back the
// same when encoded again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The first byte chooses how the rest is cut, so that every way of splitting is tried.
    const std::size_t piece = size == 0 ? 1 : 1 + static_cast<std::size_t>(data[0]) % 64;
    ondrevo::HandoffReader reader;
    auto state = ondrevo::HandoffReader::State::incomplete;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        state = reader.feed(bytes.substr(at, piece));
    }

    ondrevo::HandoffReader whole;
    if (whole.feed(bytes) != state) {
        std::abort();
    }
    if (state != ondrevo::HandoffReader::State::complete) {
        return 0;
    }
    const auto handover = reader.take();
    const auto& links = handover.links;
    std::size_t total = 0;
    for (const auto& link : links) {
        total += link.size();
    }
    if (links.size() > ondrevo::handoff::maxLinks || total > ondrevo::handoff::maxLinkBytesTotal ||
        bytes.size() > ondrevo::handoff::maxMessageBytes ||
        !ondrevo::handoff::isCarriableToken(handover.activationToken)) {
        std::abort();
    }
    const auto again = whole.take();
    if (ondrevo::handoff::encode(handover) != bytes || again.links != links ||
        again.activationToken != handover.activationToken) {
        std::abort();
    }
    return 0;
}
