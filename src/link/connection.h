#pragma once

#include <boost/url/url.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ondrevo {

// A validated connection target: an immutable value made only from a connection link
// (ondrevo://connect?host=...&bitrate=...&fps=...&dashboard=...). Pure; safe on any thread.
class Connection {
public:
    // The whole link, or nothing at all; no reason is given for a refusal.
    static std::optional<Connection> fromLink(std::string_view link);

    // Dotted IPv4 in normal form, always inside 100.64.0.0/10.
    const std::string& host() const { return host_; }
    // Megabits per second; one of 5, 8, 10, 12, 15, 20.
    std::int64_t bitrate() const { return bitrate_; }
    // Frames per second; 30 or 60.
    std::int64_t fps() const { return fps_; }
    // An https address with a host and no user or password.
    const boost::urls::url& dashboard() const { return dashboard_; }

    friend bool operator==(const Connection&, const Connection&) = default;

private:
    Connection(std::string host, std::int64_t bitrate, std::int64_t fps,
               boost::urls::url dashboard);

    std::string host_;
    std::int64_t bitrate_;
    std::int64_t fps_;
    boost::urls::url dashboard_;
};

} // namespace ondrevo
