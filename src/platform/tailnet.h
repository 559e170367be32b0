#pragma once

#include "platform/tailnet_reason.h"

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
    // Why a stream to `host` may not start now, or nothing when it may. By default only the
    // route is asked; a tailnet that knows more says more. Called on the thread that owns
    // the object; it may wait, at most about half a second.
    virtual std::optional<TailnetReason> refusal(const std::string& host);
};

inline std::optional<TailnetReason> Tailnet::refusal(const std::string& host)
{
    return reaches(host) ? std::nullopt
                         : std::optional(TailnetReason{TailnetReason::Kind::notRouted, {}});
}

} // namespace ondrevo
