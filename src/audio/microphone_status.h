#pragma once

#include <string>
#include <string_view>

namespace ondrevo::microphone_status {

// The microphone's state as the status line words it, after the microphone button and after
// a desktop launch alike.
inline constexpr std::string_view off = "Microphone is off.";

inline std::string liveTo(const std::string& host)
{
    return "\u25CF Microphone is live to " + host;
}

} // namespace ondrevo::microphone_status
