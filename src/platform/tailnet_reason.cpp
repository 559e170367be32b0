#include "platform/tailnet_reason.h"

#include <algorithm>

namespace ondrevo {

namespace {

const TailscaleStatus::Peer* peerHolding(const TailscaleStatus& status, const std::string& host)
{
    const auto found =
        std::find_if(status.peers.begin(), status.peers.end(), [&](const auto& peer) {
            return std::find(peer.tailscaleIps.begin(), peer.tailscaleIps.end(), host) !=
                   peer.tailscaleIps.end();
        });
    return found == status.peers.end() ? nullptr : &*found;
}

// "less than a minute ago", then whole minutes, hours from an hour, days from a day.
std::string agoText(std::chrono::system_clock::duration ago)
{
    using namespace std::chrono;
    const auto count = [](long long n, const char* unit) {
        return std::to_string(n) + " " + unit + (n == 1 ? "" : "s") + " ago";
    };
    if (ago < minutes(1)) {
        return "less than a minute ago";
    }
    if (ago < hours(1)) {
        return count(duration_cast<minutes>(ago).count(), "minute");
    }
    if (ago < hours(24)) {
        return count(duration_cast<hours>(ago).count(), "hour");
    }
    return count(duration_cast<hours>(ago).count() / 24, "day");
}

} // namespace

std::optional<TailnetReason> tailnetReason(const TailscaleStatus& status, const std::string& host,
                                           std::chrono::system_clock::time_point now)
{
    using Backend = TailscaleStatus::Backend;
    using Kind = TailnetReason::Kind;
    switch (status.backend) {
    case Backend::needsLogin:
        return TailnetReason{Kind::loggedOut, std::nullopt};
    case Backend::stopped:
        return TailnetReason{Kind::notConnected, std::nullopt};
    case Backend::needsMachineAuth:
        return TailnetReason{Kind::awaitingApproval, std::nullopt};
    case Backend::noState:
    case Backend::starting:
        return TailnetReason{Kind::starting, std::nullopt};
    case Backend::other:
        // A state this program does not know: the route alone decides.
        return std::nullopt;
    case Backend::running:
        break;
    }
    if (!status.tun) {
        return TailnetReason{Kind::noInterface, std::nullopt};
    }
    const auto* peer = peerHolding(status, host);
    if (!peer) {
        return TailnetReason{Kind::notOnTailnet, std::nullopt};
    }
    // An expired key is the cause that the user can act on; such a peer is offline too.
    if (peer->expired) {
        return TailnetReason{Kind::keyExpired, std::nullopt};
    }
    if (!peer->online) {
        std::optional<std::chrono::system_clock::duration> ago;
        if (peer->lastSeen) {
            // A clock behind the coordination server's must not make the peer seen later.
            ago = std::max(now - *peer->lastSeen, std::chrono::system_clock::duration::zero());
        }
        return TailnetReason{Kind::offline, ago};
    }
    return std::nullopt;
}

bool tailnetLostPeer(const TailscaleStatus& status, const std::string& host)
{
    if (status.backend != TailscaleStatus::Backend::running) {
        return true;
    }
    const auto* peer = peerHolding(status, host);
    return !peer || !peer->online;
}

std::string tailnetReasonText(const TailnetReason& reason, const std::string& host)
{
    using Kind = TailnetReason::Kind;
    switch (reason.kind) {
    case Kind::loggedOut:
        return "Tailscale is logged out. Log in to Tailscale, then try again.";
    case Kind::notConnected:
        return "Tailscale is not connected. Connect Tailscale, then try again.";
    case Kind::awaitingApproval:
        return "This computer is waiting for approval on your tailnet. Approve it, then try "
               "again.";
    case Kind::starting:
        return "Tailscale is still starting. Try again in a moment.";
    case Kind::noInterface:
        return "Tailscale runs without its network interface, so " + host + " cannot be reached.";
    case Kind::notOnTailnet:
        return host +
               " is not on your tailnet. Check that Tailscale is logged in to the right account.";
    case Kind::offline:
        return host + " is offline on your tailnet" +
               (reason.lastSeenAgo ? " (last seen " + agoText(*reason.lastSeenAgo) + ")." : ".");
    case Kind::keyExpired:
        return host + "'s key has expired on your tailnet. Renew it, then try again.";
    }
    return {};
}

std::string tailnetWentOffline(const std::string& host)
{
    return host + " went offline on your tailnet.";
}

} // namespace ondrevo
