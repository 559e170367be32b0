#pragma once

#include "platform/tailscale.h"

#include <chrono>
#include <optional>
#include <string_view>

namespace ondrevo {

// tailscaled's /localapi/v0/status answer (ipnstate.Status as Go marshals it) read into a
// status: BackendState, TUN, and of each entry of Peer its TailscaleIPs, Online, Expired
// and LastSeen. Nothing when the text is not JSON or lacks BackendState; a peer entry that
// is not an object is skipped. Pure; any thread.
std::optional<TailscaleStatus> parseTailscaleStatus(std::string_view json);

// A time as Go's encoding/json writes it (RFC 3339 with nanoseconds, "Z" or an offset).
// Nothing for Go's zero time ("0001-01-01T00:00:00Z") and any other time before 1970, one
// beyond what the clock holds, or a text that is not such a time.
std::optional<std::chrono::system_clock::time_point> parseGoTime(std::string_view text);

} // namespace ondrevo
