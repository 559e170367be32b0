/*
 * Builds the sentences that carry run-time values such as a host, a size or a failure text; the
 * fixed ones are constants in the header. Each function returns a new string and keeps no state,
 * and inserts its arguments exactly as given. tailnetRefusal chooses its sentence by the reason's
 * kind and turns to agoText for the age of an offline host.
 */
#include "texts/sentences.h"

#include <chrono>

namespace ondrevo::sentences {

namespace {

// "less than a minute ago", then whole minutes, hours from an hour, days from a day.
std::string agoText(std::chrono::system_clock::duration ago)
{
    using namespace std::chrono;
    // Only exactly 1 drops the plural "s": 1 gives "1 minute ago", 2 gives "2 minutes ago".
    const auto count = [](long long n, const char* unit) {
        return std::to_string(n) + " " + unit + (n == 1 ? "" : "s") + " ago";
    };
    // A negative duration, as when the two clocks disagree, also ends here, so no negative count
    // is shown.
    if (ago < minutes(1)) {
        return "less than a minute ago";
    }
    // duration_cast drops the remainder: 119 seconds reads "1 minute ago".
    if (ago < hours(1)) {
        return count(duration_cast<minutes>(ago).count(), "minute");
    }
    if (ago < hours(24)) {
        return count(duration_cast<hours>(ago).count(), "hour");
    }
    // Integer division rounds down too: 47 hours is "1 day ago", 48 is "2 days ago".
    return count(duration_cast<hours>(ago).count() / 24, "day");
}

} // namespace

std::string linkSummary(const std::string& host, std::int64_t bitrate, std::int64_t fps,
                        const std::string& dashboardHost)
{
    return "Computer: " + host + " \u00B7 " + std::to_string(bitrate) + " Mbps \u00B7 " +
           std::to_string(fps) + " fps\nDashboard: " + dashboardHost;
}

std::string desktopOpened(std::int64_t width, std::int64_t height, const std::string& microphone)
{
    // The microphone text is appended unchanged, so it must bring its own full stop.
    return "Desktop opened at " + std::to_string(width) + "\u00D7" + std::to_string(height) + ". " +
           microphone;
}

std::string microphoneLiveTo(const std::string& host)
{
    return "\u25CF Microphone is live to " + host;
}

std::string microphoneFailed(const std::string& failure)
{
    return "Microphone connection failed: " + failure;
}

std::string tailnetRefusal(const TailnetReason& reason, const std::string& host)
{
    using Kind = TailnetReason::Kind;
    // Without a default label, compilers can warn when a new Kind has no sentence.
    switch (reason.kind) {
    case Kind::notRouted:
        return "Tailscale does not reach " + host + ". Connect Tailscale, then try again.";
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
        // The age is optional; without it the sentence simply ends after "tailnet".
        return host + " is offline on your tailnet" +
               (reason.lastSeenAgo ? " (last seen " + agoText(*reason.lastSeenAgo) + ")." : ".");
    case Kind::keyExpired:
        return host + "'s key has expired on your tailnet. Renew it, then try again.";
    }
    // Reached only by a value outside the cases above, which yields an empty string.
    return {};
}

std::string tailnetNoLongerReaches(const std::string& host)
{
    return "Tailscale no longer reaches " + host + ".";
}

std::string tailnetWentOffline(const std::string& host)
{
    return host + " went offline on your tailnet.";
}

} // namespace ondrevo::sentences
