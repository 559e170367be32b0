#pragma once

#include <string_view>

namespace ondrevo::platform_texts {

// The window's words that name the machine and its keys, the only texts that differ
// between platforms. A build for another platform states its own here.
#if defined(__APPLE__)
inline constexpr std::string_view title = "Your computer, through this Mac.";
inline constexpr std::string_view keysHelp =
    "Command acts as Super. Control\u2013Option\u2013Shift\u2013Q releases the desktop.";
#else
// The viewer on Linux passes the Super key through and is released with Control–Alt–Shift–Q.
inline constexpr std::string_view title = "Your computer, through this PC.";
inline constexpr std::string_view keysHelp =
    "The Super key goes to the cloud computer. Control\u2013Alt\u2013Shift\u2013Q releases the "
    "desktop.";
#endif

} // namespace ondrevo::platform_texts
