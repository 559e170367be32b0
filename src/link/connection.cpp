#include "link/connection.h"

#include <algorithm>
#include <array>
#include <boost/url/encoding_opts.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>
#include <charconv>
#include <map>
#include <vector>

namespace ondrevo {

namespace {

constexpr std::array<std::int64_t, 6> allowedBitrates{5, 8, 10, 12, 15, 20};
constexpr std::array<std::int64_t, 2> allowedFrameRates{30, 60};

// At most one sign, then one or more ASCII digits, and a value that fits 64 signed bits.
// std::from_chars alone would take "+-5" once the plus is stripped, and knows no plus.
std::optional<std::int64_t> number(std::string_view text)
{
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    if (text.front() == '+') {
        text.remove_prefix(1);
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

template <std::size_t N>
std::optional<std::int64_t> allowed(std::string_view text, const std::array<std::int64_t, N>& table)
{
    const auto value = number(text);
    if (!value || std::find(table.begin(), table.end(), *value) == table.end()) {
        return std::nullopt;
    }
    return value;
}

// Pieces that are not numbers are skipped rather than refused, so "100.64.0.1.local" still
// names 100.64.0.1; the four numbers must then lie inside 100.64.0.0/10.
std::optional<std::string> tailnetHost(std::string_view text)
{
    std::vector<std::int64_t> numbers;
    while (true) {
        const auto dot = text.find('.');
        const auto piece = text.substr(0, dot);
        if (!piece.empty()) {
            if (const auto value = number(piece)) {
                numbers.push_back(*value);
            }
        }
        if (dot == std::string_view::npos) {
            break;
        }
        text.remove_prefix(dot + 1);
    }
    const auto octet = [](std::int64_t n) {
        return n >= 0 && n <= 255;
    };
    if (numbers.size() != 4 || numbers[0] != 100 || numbers[1] < 64 || numbers[1] > 127 ||
        !octet(numbers[2]) || !octet(numbers[3])) {
        return std::nullopt;
    }
    return std::to_string(numbers[0]) + '.' + std::to_string(numbers[1]) + '.' +
           std::to_string(numbers[2]) + '.' + std::to_string(numbers[3]);
}

std::optional<boost::urls::url> dashboardAddress(std::string_view text)
{
    const auto parsed = boost::urls::parse_uri(text);
    if (!parsed) {
        return std::nullopt;
    }
    const auto& address = *parsed;
    // Any user part is refused, an empty one too: a dashboard address never needs one, and
    // one would put a login in front of the user.
    if (address.scheme() != "https" || address.has_userinfo() || address.encoded_host().empty()) {
        return std::nullopt;
    }
    return boost::urls::url(address);
}

// Splits a query at every "&" into items, the name before the first "=", and decodes both.
// Boost.URL 1.81's own params() range reads past the end of a query that is empty and
// followed by a fragment ("?#"), and reads "+" as a space unless told otherwise; splitting
// here avoids both. The query has passed the parser, so every escape in it is well formed.
template <typename Visit> void forEachQueryItem(boost::urls::pct_string_view query, Visit visit)
{
    // A plus sign stays a plus sign.
    const boost::urls::encoding_opts keepPlus(false, false, false);
    const auto decoded = [&keepPlus](std::string_view text) {
        return boost::urls::pct_string_view(text).decode(keepPlus);
    };
    std::string_view rest = query;
    while (true) {
        const auto amp = rest.find('&');
        const auto item = rest.substr(0, amp);
        const auto eq = item.find('=');
        visit(decoded(item.substr(0, eq)),
              eq == std::string_view::npos ? std::string() : decoded(item.substr(eq + 1)));
        if (amp == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(amp + 1);
    }
}

} // namespace

Connection::Connection(std::string host, std::int64_t bitrate, std::int64_t fps,
                       boost::urls::url dashboard)
    : host_(std::move(host)), bitrate_(bitrate), fps_(fps), dashboard_(std::move(dashboard))
{}

std::optional<Connection> Connection::fromLink(std::string_view link)
{
    const auto parsed = boost::urls::parse_uri(link);
    if (!parsed) {
        return std::nullopt;
    }
    const auto& url = *parsed;
    if (url.scheme() != "ondrevo" || !url.has_authority() || url.host() != "connect") {
        return std::nullopt;
    }

    std::map<std::string, std::string> table;
    std::size_t items = 0;
    if (url.has_query()) {
        forEachQueryItem(url.encoded_query(), [&](std::string name, std::string value) {
            ++items;
            table.emplace(std::move(name), std::move(value));
        });
    }
    // A name seen twice is refused, whatever the values: emplace kept the first, so the
    // table is smaller than the item list exactly when a name repeats.
    if (table.size() != items) {
        return std::nullopt;
    }

    const auto value = [&table](const std::string& name,
                                std::string_view fallback) -> std::string_view {
        const auto it = table.find(name);
        return it == table.end() ? fallback : std::string_view(it->second);
    };

    auto host = tailnetHost(value("host", ""));
    const auto bitrate = allowed(value("bitrate", "12"), allowedBitrates);
    const auto fps = allowed(value("fps", "60"), allowedFrameRates);
    auto dashboard = dashboardAddress(value("dashboard", ""));
    if (!host || !bitrate || !fps || !dashboard) {
        return std::nullopt;
    }
    return Connection(std::move(*host), *bitrate, *fps, std::move(*dashboard));
}

} // namespace ondrevo
