/*
 * Reads the launch time from a startup id and builds the message that ends its launch sequence,
 * working on text alone.
 */
#include "platform/display/startup_id.h"

#include <algorithm>
#include <limits>

namespace ondrevo::startup_id {

std::optional<std::uint32_t> launchTime(std::string_view startupId)
{
    constexpr std::string_view marker = "_TIME";
    // The last marker counts: "a_TIME1_TIME25" gives 25.
    const auto at = startupId.rfind(marker);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const auto digits = startupId.substr(at + marker.size());
    // Ten digits are enough for 4294967295, the largest 32-bit value, and cannot overflow the
    // 64-bit sum; 4294967296 passes here and is refused below.
    if (digits.empty() || digits.size() > 10 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char digit : digits) {
        value = value * 10 + static_cast<std::uint64_t>(digit - '0');
    }
    // X times are 32-bit; 0 is CurrentTime, which would claim no time at all.
    if (value == 0 || value > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::string removeMessage(std::string_view startupId)
{
    std::string message = "remove: ID=\"";
    for (const char c : startupId) {
        if (c == '"' || c == '\\') {
            message.push_back('\\');
        }
        message.push_back(c);
    }
    message += "\"";
    // The NUL counts in size(), by which sendStartupMessage cuts the message into pieces, so it is
    // sent too.
    message.push_back('\0');
    return message;
}

} // namespace ondrevo::startup_id
