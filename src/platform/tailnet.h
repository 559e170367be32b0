#pragma once

#include <optional>
#include <string>

namespace ondrevo {

// The private network the cloud computers are reached over. Only a route that leaves through
// it keeps the desktop and the voice off the local network, so nothing is sent to a host
// that the system would reach any other way.
class Tailnet {
public:
    virtual ~Tailnet() = default;
    // Whether the route that the system would take now to `host` (a dotted IPv4 address)
    // leaves through the tailnet. Asks the kernel each time; false when it cannot tell.
    // Called on the thread that owns the object.
    virtual bool reaches(const std::string& host) = 0;
    // Why a stream to `host` may not start now, as the sentence to show, or nothing when it
    // may. By default only the route is asked; a tailnet that knows more says more. Called on
    // the thread that owns the object; it may wait, at most about half a second.
    virtual std::optional<std::string> refusal(const std::string& host);
};

// The sentence for a host that the tailnet does not reach when the user asks for it.
inline std::string tailnetDoesNotReach(const std::string& host)
{
    return "Tailscale does not reach " + host + ". Connect Tailscale, then try again.";
}

// The sentence for a stream whose host the tailnet stopped reaching for good.
inline std::string tailnetNoLongerReaches(const std::string& host)
{
    return "Tailscale no longer reaches " + host + ".";
}

inline std::optional<std::string> Tailnet::refusal(const std::string& host)
{
    return reaches(host) ? std::nullopt : std::optional(tailnetDoesNotReach(host));
}

} // namespace ondrevo
