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
            // Negative when this clock is behind the coordination server's: "less than a
            // minute ago".
            ago = now - *peer->lastSeen;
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

} // namespace ondrevo
