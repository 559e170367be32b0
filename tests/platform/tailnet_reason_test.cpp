/*
 * Checks the way from Tailscale's status to words for the user: tailnetReason picks why a host
 * cannot be reached, or nothing, and sentences::tailnetRefusal puts it into a sentence. The first
 * two tests run both steps and compare the final text, so a change in either shows here. The last
 * one covers tailnetLostPeer, which answers a narrower question with yes or no. The current time
 * is an argument, so a fixed now keeps the ages exact.
 */
#include "platform/tailnet_reason.h"
#include "texts/sentences.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace ondrevo {
namespace {

using namespace std::chrono_literals;
using Backend = TailscaleStatus::Backend;
using Clock = std::chrono::system_clock;

// 480000 hours is 20000 days after the epoch, so even the oldest case, 400 days back, lies well
// after 1970.
const Clock::time_point now = Clock::time_point(std::chrono::hours(480000));
const std::string host = "100.64.0.5";

TailscaleStatus::Peer peer(std::vector<std::string> ips, bool online, bool expired = false,
                           std::optional<Clock::time_point> lastSeen = std::nullopt)
{
    return {std::move(ips), online, expired, lastSeen};
}

TailscaleStatus running(std::vector<TailscaleStatus::Peer> peers, bool tun = true)
{
    return {Backend::running, tun, std::move(peers)};
}

// The host's own peer, and one whose address only begins like it.
const auto neighbour = peer({"100.64.0.50"}, true);

TEST(TailnetReason, EachStateOfTailscaleHasItsSentence)
{
    struct Case {
        const char* name;
        TailscaleStatus status;
        std::optional<std::string> text;
    };
    const std::vector<Case> cases = {
        {"logged out",
         {Backend::needsLogin, true, {peer({host}, true)}},
         "Tailscale is logged out. Log in to Tailscale, then try again."},
        {"stopped",
         {Backend::stopped, true, {}},
         "Tailscale is not connected. Connect Tailscale, then try again."},
        {"waiting for approval",
         {Backend::needsMachineAuth, false, {}},
         "This computer is waiting for approval on your tailnet. Approve it, then try again."},
        {"no state yet",
         {Backend::noState, false, {}},
         "Tailscale is still starting. Try again in a moment."},
        {"starting",
         {Backend::starting, true, {}},
         "Tailscale is still starting. Try again in a moment."},
        {"userspace networking", running({peer({host}, true)}, false),
         "Tailscale runs without its network interface, so 100.64.0.5 cannot be reached."},
        {"no peer at all", running({}),
         "100.64.0.5 is not on your tailnet. Check that Tailscale is logged in to the right "
         "account."},
        {"only a peer whose address begins like the host's", running({neighbour}),
         "100.64.0.5 is not on your tailnet. Check that Tailscale is logged in to the right "
         "account."},
        {"offline, last seen 12 minutes ago",
         running({neighbour, peer({host}, false, false, now - 12min - 30s)}),
         "100.64.0.5 is offline on your tailnet (last seen 12 minutes ago)."},
        {"offline, never seen", running({peer({host}, false)}),
         "100.64.0.5 is offline on your tailnet."},
        {"key expired, and so offline", running({peer({host}, false, true, now - 3h)}),
         "100.64.0.5's key has expired on your tailnet. Renew it, then try again."},
        {"online, among its IPv6 address",
         running({neighbour, peer({"fd7a:115c:a1e0::5", host}, true)}), std::nullopt},
        {"a state this program does not know", {Backend::other, false, {}}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto reason = tailnetReason(c.status, host, now);
        // ASSERT, because a reason where none is expected would go on to dereference an empty
        // c.text.
        ASSERT_EQ(reason.has_value(), c.text.has_value()) << c.name;
        if (reason) {
            EXPECT_EQ(sentences::tailnetRefusal(*reason, host), *c.text) << c.name;
        }
    }
}

TEST(TailnetReason, LastSeenIsToldInWholeMinutesHoursAndDays)
{
    struct Case {
        Clock::duration ago;
        const char* words;
    };
    // Ages are cut, not rounded: 119 s is 1 minute and 47 h is 1 day. The unit changes at exactly
    // 60 s, 60 min and 24 h, and days are the largest, so 400 days stay 400 days. A negative age
    // puts lastSeen after now and gets the shortest wording, not a negative number.
    const Case cases[] = {
        {0s, "less than a minute ago"},
        {59s, "less than a minute ago"},
        {-5min, "less than a minute ago"}, // this clock behind the server's
        {60s, "1 minute ago"},
        {119s, "1 minute ago"},
        {2min, "2 minutes ago"},
        {59min + 59s, "59 minutes ago"},
        {60min, "1 hour ago"},
        {2h + 59min, "2 hours ago"},
        {23h + 59min, "23 hours ago"},
        {24h, "1 day ago"},
        {47h, "1 day ago"},
        {49h, "2 days ago"},
        {24h * 400, "400 days ago"},
    };
    for (const auto& c : cases) {
        const auto reason =
            tailnetReason(running({peer({host}, false, false, now - c.ago)}), host, now);
        ASSERT_TRUE(reason);
        EXPECT_EQ(sentences::tailnetRefusal(*reason, host),
                  "100.64.0.5 is offline on your tailnet (last seen " + std::string(c.words) +
                      ").");
    }
}

// What fails a live stream: less than what refuses one to start, as a stream already
// carried to a peer is not failed for its key or the interface.
TEST(TailnetReason, APeerIsLostWhenOfflineGoneOrTailscaleNoLongerRuns)
{
    struct Case {
        const char* name;
        TailscaleStatus status;
        bool lost;
    };
    // Stopped, logged out or starting means lost even while the peer list still shows the host
    // online, so the backend's state has to be checked as well as the peer. An unset interface
    // flag does not, although tailnetReason gives a reason for the same status. With the neighbour
    // alone in the list the host counts as gone, which again needs whole addresses compared.
    const std::vector<Case> cases = {
        {"online", running({peer({host}, true)}), false},
        {"online, the interface's flag unset", running({peer({host}, true)}, false), false},
        {"offline", running({peer({host}, false)}), true},
        {"gone from the map", running({neighbour}), true},
        {"stopped", {Backend::stopped, true, {peer({host}, true)}}, true},
        {"logged out", {Backend::needsLogin, true, {peer({host}, true)}}, true},
        {"starting again", {Backend::starting, true, {peer({host}, true)}}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tailnetLostPeer(c.status, host), c.lost) << c.name;
    }
}

} // namespace
} // namespace ondrevo
