#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ondrevo {

// What tailscaled says of itself and of the peers it knows, as much of it as Ondrevo reads.
struct TailscaleStatus {
    enum class Backend { noState, needsLogin, needsMachineAuth, stopped, starting, running, other };

    struct Peer {
        std::vector<std::string> tailscaleIps;
        bool online = false;
        bool expired = false;
        // When the peer was last seen by the coordination server; none where tailscaled
        // gives none (Go's zero time), as for a peer online now.
        std::optional<std::chrono::system_clock::time_point> lastSeen;
    };

    Backend backend = Backend::noState;
    // False when tailscaled runs in userspace networking, with no interface of its own.
    bool tun = false;
    std::vector<Peer> peers;
};

// tailscaled, asked over its local API.
class Tailscale {
public:
    using Answer = std::function<void(const std::optional<TailscaleStatus>& status)>;

    virtual ~Tailscale() = default;
    // Asks for the status now and returns at once. `answer` is called once, on a thread of
    // the object's own, within about half a second: nothing when tailscaled is not there,
    // does not answer in time, or answers what cannot be read. Any thread. An answer not yet
    // given when the object is destroyed is never given.
    virtual void askStatus(Answer answer) = 0;
};

} // namespace ondrevo
