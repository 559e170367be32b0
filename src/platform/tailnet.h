#pragma once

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

} // namespace ondrevo
