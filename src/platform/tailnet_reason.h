#pragma once

#include "platform/tailscale.h"

#include <chrono>
#include <optional>
#include <string>

namespace ondrevo {

// Why the tailnet cannot carry anything to a host now: the kernel's route, or Tailscale's own
// word.
struct TailnetReason {
    enum class Kind {
        // The kernel's route to the host does not leave through the tailnet.
        notRouted,
        loggedOut,
        notConnected,
        awaitingApproval,
        starting,
        noInterface,
        notOnTailnet,
        offline,
        keyExpired,
    };

    Kind kind;
    // For an offline peer, how long ago it was last seen, where Tailscale knows.
    std::optional<std::chrono::system_clock::duration> lastSeenAgo;

    bool operator==(const TailnetReason&) const = default;
};

// The reason `status` gives why `host` (a dotted IPv4 address) cannot be reached at `now`,
// or nothing when Tailscale sees no obstacle: the kernel's route is then still to be asked.
std::optional<TailnetReason> tailnetReason(const TailscaleStatus& status, const std::string& host,
                                           std::chrono::system_clock::time_point now);

// Whether `status` tells that a stream to `host` has lost its peer: the backend no longer
// running, the peer gone from the map, or offline.
bool tailnetLostPeer(const TailscaleStatus& status, const std::string& host);

} // namespace ondrevo
