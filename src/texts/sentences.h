#pragma once

#include "platform/tailnet_reason.h"

#include <cstdint>
#include <string>
#include <string_view>

// Every sentence the user reads in the window, in one place: the parts name the reason or the
// state, and the sentence is taken from here. Texts of the platform itself (an error of the
// system, of the audio server or of a launch) are passed on as they come, behind the
// sentences that frame them.
namespace ondrevo::sentences {

// The window's own words that name the machine and its keys, the only texts that differ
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
inline constexpr std::string_view requirementsHelp =
    "Requires Moonlight and Tailscale. Pair in the dashboard first.";
inline constexpr std::string_view viewerClosedHelp =
    "Closing the viewer leaves the cloud computer running until its stop policy applies.";

// The link.
inline constexpr std::string_view noLinkYet =
    "Open your Ondrevo dashboard, then choose Open on Mac.";
inline constexpr std::string_view invalidLink = "This connection link is invalid.";
// The detail line for a link: the computer, its bitrate and frame rate, and the dashboard's
// host.
std::string linkSummary(const std::string& host, std::int64_t bitrate, std::int64_t fps,
                        const std::string& dashboardHost);

// The desktop.
inline constexpr std::string_view selectLinkFirst = "Select Open on Mac from your dashboard first.";
inline constexpr std::string_view installViewer =
    "Install Moonlight from moonlight-stream.org, then try again.";
inline constexpr std::string_view quitViewer =
    "Quit the current Moonlight viewer first, then open this desktop. Your cloud apps stay "
    "running.";
// After a launch, ending with the microphone's state (microphoneOff or microphoneLiveTo).
std::string desktopOpened(std::int64_t width, std::int64_t height, const std::string& microphone);

// The microphone.
inline constexpr std::string_view microphoneOff = "Microphone is off.";
std::string microphoneLiveTo(const std::string& host);
inline constexpr std::string_view allowMicrophone =
    "Allow microphone access in System Settings \u2192 Privacy & Security.";
inline constexpr std::string_view noMicrophone = "No microphone is available.";
// Why capture ended on its own: the server connection ended, or only the stream did (the
// server removed it: its last source is gone). Plain C strings, as the audio server's
// thread that tells them allocates nothing.
inline constexpr const char* audioServerStopped = "The audio server stopped the microphone.";
inline constexpr const char* microphoneGone = "The microphone is no longer available.";
// Capture runs but has handed over nothing for seconds: a graph that stopped, a server that
// hangs.
inline constexpr const char* microphoneStoppedDelivering =
    "The microphone stopped delivering sound.";
// A stream that failed, with the failure's own sentence (or the platform's text).
std::string microphoneFailed(const std::string& failure);

// The tailnet.
std::string tailnetRefusal(const TailnetReason& reason, const std::string& host);
std::string tailnetNoLongerReaches(const std::string& host);
std::string tailnetWentOffline(const std::string& host);

} // namespace ondrevo::sentences
