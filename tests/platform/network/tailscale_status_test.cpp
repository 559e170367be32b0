/*
 * Checks how Tailscale's JSON status becomes a TailscaleStatus and how the times in it are read,
 * from text alone with no daemon running. What a defect costs depends on where it lies: without a
 * usable BackendState there is no status at all, while a bad peer or field is dropped and the rest
 * kept. One full sample goes through parseTailscaleStatus, smaller texts cover states and defects,
 * and parseGoTime has a table of its own. Expected instants come from utc.
 */
#include "platform/network/tailscale_status_json.h"

#include <gtest/gtest.h>
#include <string>

namespace ondrevo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// An answer of tailscaled 1.80 on Linux, trimmed of nothing that it reads and of little
// else: the peer map keyed by node keys, a peer offline since a known time, one online with
// Go's zero time, Self beside them (not a peer), and fields this program ignores.
const char* const answer = R"({
  "Version": "1.80.2-t0123456789-gabcdef012",
  "TUN": true,
  "BackendState": "Running",
  "HaveNodeKey": true,
  "AuthURL": "",
  "TailscaleIPs": ["100.100.0.1", "fd7a:115c:a1e0::1"],
  "Self": {
    "ID": "nSelf1CNTRL", "PublicKey": "nodekey:1111", "HostName": "laptop",
    "DNSName": "laptop.tail1234.ts.net.", "OS": "linux", "UserID": 1,
    "TailscaleIPs": ["100.100.0.1", "fd7a:115c:a1e0::1"],
    "LastSeen": "0001-01-01T00:00:00Z", "Online": true, "Active": false
  },
  "Health": [],
  "MagicDNSSuffix": "tail1234.ts.net",
  "CurrentTailnet": {"Name": "user@example.com", "MagicDNSSuffix": "tail1234.ts.net",
                     "MagicDNSEnabled": true},
  "CertDomains": null,
  "Peer": {
    "nodekey:2222": {
      "ID": "nPeer2CNTRL", "PublicKey": "nodekey:2222", "HostName": "cloud-computer",
      "DNSName": "cloud-computer.tail1234.ts.net.", "OS": "linux", "UserID": 1,
      "TailscaleIPs": ["100.64.0.5", "fd7a:115c:a1e0::5"],
      "AllowedIPs": ["100.64.0.5/32", "fd7a:115c:a1e0::5/128"],
      "Addrs": null, "CurAddr": "", "Relay": "fra", "RxBytes": 0, "TxBytes": 0,
      "Created": "2024-11-02T09:13:51.123456789Z",
      "LastWrite": "0001-01-01T00:00:00Z",
      "LastSeen": "2025-01-02T11:48:00.5+01:00",
      "LastHandshake": "0001-01-01T00:00:00Z",
      "Online": false, "ExitNode": false, "ExitNodeOption": false, "Active": false,
      "PeerAPIURL": null, "InNetworkMap": true, "InMagicSock": true, "InEngine": false,
      "KeyExpiry": "2025-05-01T09:13:51Z"
    },
    "nodekey:3333": {
      "ID": "nPeer3CNTRL", "PublicKey": "nodekey:3333", "HostName": "phone",
      "TailscaleIPs": ["100.64.0.9"], "LastSeen": "0001-01-01T00:00:00Z",
      "Online": true, "Expired": true
    }
  },
  "User": {"1": {"ID": 1, "LoginName": "user@example.com", "DisplayName": "User"}},
  "ClientVersion": null
})";

// Builds an expected instant from a UTC date and the time passed since its midnight. The sum is
// made in nanoseconds and then cast, because a system_clock may tick more coarsely and would not
// convert implicitly.
Clock::time_point utc(int year, unsigned month, unsigned day, std::chrono::nanoseconds since)
{
    using namespace std::chrono;
    const auto days = sys_days(
        year_month_day{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)});
    return Clock::time_point(duration_cast<Clock::duration>(days.time_since_epoch() + since));
}

TEST(TailscaleStatusJson, ReadsTheFieldsOfTailscalesOwnAnswer)
{
    const auto status = parseTailscaleStatus(answer);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->backend, TailscaleStatus::Backend::running);
    EXPECT_TRUE(status->tun);
    // ASSERT, because the lines below index peers: EXPECT would carry on and read past the end of
    // a shorter list.
    ASSERT_EQ(status->peers.size(), 2U) << "Self is not a peer";
    const auto& computer = status->peers[0];
    EXPECT_EQ(computer.tailscaleIps, (std::vector<std::string>{"100.64.0.5", "fd7a:115c:a1e0::5"}));
    EXPECT_FALSE(computer.online);
    EXPECT_FALSE(computer.expired) << "Expired is omitted when false";
    // 11:48:00.5 at +01:00 is 10:48:00.5 UTC: the offset is subtracted and the fraction kept.
    EXPECT_EQ(computer.lastSeen, utc(2025, 1, 2, 10h + 48min + 500ms));
    const auto& phone = status->peers[1];
    EXPECT_TRUE(phone.online);
    EXPECT_TRUE(phone.expired);
    EXPECT_EQ(phone.lastSeen, std::nullopt) << "Go's zero time";
}

TEST(TailscaleStatusJson, EveryBackendStateAndNoPeersAtAll)
{
    using Backend = TailscaleStatus::Backend;
    // InUseOtherUser comes out as other, so a state without special treatment still gives a status
    // and not a parse failure.
    const std::pair<const char*, Backend> states[] = {
        {"NoState", Backend::noState},
        {"NeedsLogin", Backend::needsLogin},
        {"NeedsMachineAuth", Backend::needsMachineAuth},
        {"Stopped", Backend::stopped},
        {"Starting", Backend::starting},
        {"Running", Backend::running},
        {"InUseOtherUser", Backend::other},
    };
    for (const auto& [name, backend] : states) {
        // A logged-out tailscaled marshals its nil maps and pointers as null.
        const auto status = parseTailscaleStatus(std::string(R"({"BackendState":")") + name +
                                                 R"(","TUN":false,"Self":null,"Peer":null})");
        ASSERT_TRUE(status) << name;
        EXPECT_EQ(status->backend, backend) << name;
        EXPECT_FALSE(status->tun) << name;
        // A Peer of null counts as an empty map, not as an error.
        EXPECT_TRUE(status->peers.empty()) << name;
    }
}

TEST(TailscaleStatusJson, WhatIsNotAStatusIsNothingAndOddEntriesAreSkipped)
{
    // The texts fail on different grounds: no JSON, JSON that is not an object, an object whose
    // BackendState is absent or not a string, and one that lacks its closing brace.
    for (const char* text : {"", "not json", "[]", "null", R"({"TUN":true})",
                             R"({"BackendState":7})", R"({"BackendState":"Running")"}) {
        EXPECT_FALSE(parseTailscaleStatus(text)) << text;
    }
    // Peers a and b are not objects and are left out. c stays without its bad parts: the 5 is
    // dropped from the addresses, an Online of 1 does not count as true, and "yesterday" gives no
    // time.
    const auto status = parseTailscaleStatus(
        R"({"BackendState":"Running","TUN":"yes","Peer":{"a":null,"b":[1],)"
        R"("c":{"TailscaleIPs":["100.64.0.5",5],"Online":1,"LastSeen":"yesterday"}}})");
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->tun) << "only true is true";
    ASSERT_EQ(status->peers.size(), 1U);
    EXPECT_EQ(status->peers[0].tailscaleIps, std::vector<std::string>{"100.64.0.5"});
    EXPECT_FALSE(status->peers[0].online);
    EXPECT_EQ(status->peers[0].lastSeen, std::nullopt);
}

TEST(TailscaleStatusJson, GoTimes)
{
    struct Case {
        const char* text;
        // nullopt covers malformed text and times out of range alike; the result does not tell the
        // two apart.
        std::optional<Clock::time_point> time;
    };
    // The offset counts before the lower limit is applied: 01:00 at +01:00 on 1 January 1970 is
    // the epoch itself and passes, while one second before the epoch does not. 23:18 at -11:30 is
    // 34:48 UTC, that is 10:48 the next day. A signed 64-bit count of nanoseconds from 1970 ends
    // in 2262, far short of the year 9999. The date must exist (29 February in 2024, not in 2023),
    // and the form is strict: a T, a zone with its colon, digits after a point, nothing behind.
    const Case cases[] = {
        {"0001-01-01T00:00:00Z", std::nullopt},
        {"2025-01-02T10:48:00Z", utc(2025, 1, 2, 10h + 48min)},
        {"2025-01-02T10:48:00.123456789Z", utc(2025, 1, 2, 10h + 48min + 123456789ns)},
        {"2025-01-02T12:48:00.5+02:00", utc(2025, 1, 2, 10h + 48min + 500ms)},
        {"2025-01-01T23:18:00-11:30", utc(2025, 1, 2, 10h + 48min)},
        {"2024-02-29T00:00:00Z", utc(2024, 2, 29, 0s)},
        // Not Go's zero time, but as far from any last sight.
        {"0001-01-01T00:00:00+01:00", std::nullopt},
        {"1969-12-31T23:59:59Z", std::nullopt},
        {"1970-01-01T01:00:00+01:00", utc(1970, 1, 1, 0s)},
        {"9999-12-31T23:59:59Z", std::nullopt},
        {"1970-01-01T00:00:00.000000001Z", utc(1970, 1, 1, 1ns)},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2025-01-02 10:48:00Z", std::nullopt},
        {"2025-01-02T10:48:00", std::nullopt},
        {"2025-01-02T10:48:00.Z", std::nullopt},
        {"2025-01-02T10:48:00Zjunk", std::nullopt},
        {"2025-01-02T24:00:00Z", std::nullopt},
        {"2025-01-02T10:48:00+0100", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseGoTime(c.text), c.time) << c.text;
    }
}

} // namespace
} // namespace ondrevo
