/*
 * Turns tailscaled's JSON status into a TailscaleStatus, and Go timestamps into system_clock
 * times. parseTailscaleStatus returns nothing when the text does not parse, its root is not an
 * object or BackendState is not a string; other missing or mistyped fields read as false or are
 * left out. Objects under Peer go through peerFrom, which hands LastSeen to parseGoTime, so an
 * unusable time costs that peer its lastSeen and not the whole status.
 */
#include "platform/network/tailscale_status_json.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cctype>
#include <string>

namespace ondrevo {

namespace {

// The match is exact and case-sensitive; an unknown name becomes `other`, so it does not make the
// status unreadable.
TailscaleStatus::Backend backendNamed(std::string_view name)
{
    using Backend = TailscaleStatus::Backend;
    if (name == "NoState") {
        return Backend::noState;
    }
    if (name == "NeedsLogin") {
        return Backend::needsLogin;
    }
    if (name == "NeedsMachineAuth") {
        return Backend::needsMachineAuth;
    }
    if (name == "Stopped") {
        return Backend::stopped;
    }
    if (name == "Starting") {
        return Backend::starting;
    }
    if (name == "Running") {
        return Backend::running;
    }
    return Backend::other;
}

// A missing key, a null or a value of another type (the string "true", the number 1) reads as
// false.
bool boolAt(const boost::json::object& object, std::string_view key)
{
    const auto* value = object.if_contains(key);
    return value && value->is_bool() && value->get_bool();
}

// Exactly `width` digits at `at`, as a number.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t width)
{
    if (at + width > text.size()) {
        return std::nullopt;
    }
    int number = 0;
    for (std::size_t i = at; i < at + width; ++i) {
        // isdigit is undefined for negative values, which a plain char can hold for bytes above
        // 127, hence the cast.
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            return std::nullopt;
        }
        number = number * 10 + (text[i] - '0');
    }
    return number;
}

TailscaleStatus::Peer peerFrom(const boost::json::object& object)
{
    TailscaleStatus::Peer peer;
    if (const auto* ips = object.if_contains("TailscaleIPs"); ips && ips->is_array()) {
        for (const auto& ip : ips->get_array()) {
            if (ip.is_string()) {
                peer.tailscaleIps.emplace_back(ip.get_string());
            }
        }
    }
    peer.online = boolAt(object, "Online");
    peer.expired = boolAt(object, "Expired");
    if (const auto* seen = object.if_contains("LastSeen"); seen && seen->is_string()) {
        peer.lastSeen = parseGoTime(seen->get_string());
    }
    return peer;
}

} // namespace

std::optional<TailscaleStatus> parseTailscaleStatus(std::string_view json)
{
    boost::system::error_code error;
    // With an error code, malformed text is reported through `error` instead of thrown; anything
    // but whitespace after the root value is an error too.
    const auto root = boost::json::parse(json, error);
    if (error || !root.is_object()) {
        return std::nullopt;
    }
    const auto& object = root.get_object();
    const auto* backend = object.if_contains("BackendState");
    if (!backend || !backend->is_string()) {
        return std::nullopt;
    }
    TailscaleStatus status;
    status.backend = backendNamed(backend->get_string());
    status.tun = boolAt(object, "TUN");
    if (const auto* peers = object.if_contains("Peer"); peers && peers->is_object()) {
        for (const auto& entry : peers->get_object()) {
            if (entry.value().is_object()) {
                status.peers.push_back(peerFrom(entry.value().get_object()));
            }
        }
    }
    return status;
}

std::optional<std::chrono::system_clock::time_point> parseGoTime(std::string_view text)
{
    using namespace std::chrono;
    // 2006-01-02T15:04:05[.999999999](Z|±07:00)
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2);
    const auto minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2);
    // The tests run left to right: once the seconds at 17 and 18 were read, the text has at least
    // 19 characters, so the separators can be indexed. Second 60 admits a leap second, which the
    // sum below carries into the next minute.
    if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' ||
        text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' ||
        text[16] != ':' || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    const year_month_day date{std::chrono::year(*year),
                              std::chrono::month(static_cast<unsigned>(*month)),
                              std::chrono::day(static_cast<unsigned>(*day))};
    // Refuses days the calendar lacks, such as month 13 or 30 February.
    if (!date.ok()) {
        return std::nullopt;
    }
    std::size_t at = 19;
    nanoseconds fraction{0};
    if (at < text.size() && text[at] == '.') {
        ++at;
        // The first digit counts 100,000,000 ns, so ".25" gives 200,000,000 + 50,000,000. After
        // nine digits the scale is 0 and further ones add nothing.
        long long scale = 100000000;
        const std::size_t first = at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
            fraction += nanoseconds((text[at] - '0') * scale);
            scale /= 10;
            ++at;
        }
        if (at == first) {
            return std::nullopt;
        }
    }
    minutes offset{0};
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const auto offsetHours = digits(text, at + 1, 2);
        const auto offsetMinutes = digits(text, at + 4, 2);
        if (!offsetHours || !offsetMinutes || at + 3 >= text.size() || text[at + 3] != ':') {
            return std::nullopt;
        }
        // An offset says how far local time is ahead of UTC, so it is subtracted below:
        // 12:00:00+02:00 becomes 10:00:00 UTC.
        offset = hours(*offsetHours) + minutes(*offsetMinutes);
        if (text[at] == '-') {
            offset = -offset;
        }
        // The sign, two hour digits, the colon and two minute digits.
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != text.size()) {
        return std::nullopt;
    }
    // In whole seconds first: the clock's own unit spans only some centuries around 1970.
    // Nothing was seen before 1970; Go's zero time, year 1, which it writes for a time never
    // set, is none.
    const seconds since = sys_days(date).time_since_epoch() + hours(*hour) + minutes(*minute) +
                          seconds(*second) - offset;
    // One second is kept free so that adding the fraction cannot overflow the clock.
    const auto limit = duration_cast<seconds>(system_clock::duration::max()) - seconds(1);
    // Compared after the offset is applied: 1970-01-01T00:30:00+01:00 is 1800 seconds before the
    // epoch and gives nothing.
    if (since < seconds::zero() || since > limit) {
        return std::nullopt;
    }
    return system_clock::time_point(duration_cast<system_clock::duration>(since) +
                                    duration_cast<system_clock::duration>(fraction));
}

} // namespace ondrevo
