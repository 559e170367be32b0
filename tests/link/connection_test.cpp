/*
 * Runs a table of links through Connection::fromLink and checks that each gives a complete record
 * or nothing at all. Most rows are the example link with one piece swapped, so a changed result
 * points at that piece. Accepted rows compare host, bitrate, fps and dashboard with the expected
 * record, including the plain form that odd spellings are reduced to. A separate test checks that
 * the record does not depend on the link's memory.
 */
#include "link/connection.h"

#include <cctype>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace ondrevo {
namespace {

const std::string example =
    "ondrevo://connect?host=100.64.0.1&bitrate=12&fps=60&dashboard=https://10.0.0.5/home";

// The example link with one text replaced.
std::string with(const std::string& from, const std::string& to)
{
    auto link = example;
    link.replace(link.find(from), from.size(), to);
    return link;
}

struct Expected {
    std::string host;
    std::int64_t bitrate;
    std::int64_t fps;
    std::string dashboard;
};

struct Case {
    const char* name;
    std::string link;
    std::optional<Expected> expected; // nothing: refused
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe a failing row;
// without it the parameter would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name << ": " << c.link;
}

const Expected exampleRecord{"100.64.0.1", 12, 60, "https://10.0.0.5/home"};

// This and the two helpers below copy the example record and change one field, so a row also
// states that the other fields stay as they were.
Expected withHost(std::string host)
{
    auto record = exampleRecord;
    record.host = std::move(host);
    return record;
}

Expected withBitrate(std::int64_t bitrate)
{
    auto record = exampleRecord;
    record.bitrate = bitrate;
    return record;
}

Expected withFps(std::int64_t fps)
{
    auto record = exampleRecord;
    record.fps = fps;
    return record;
}

const Case cases[] = {
    {"example", example, exampleRecord},
    // Defaults are texts that pass the same rules as received values.
    {"no bitrate", with("&bitrate=12", ""), exampleRecord},
    {"no fps", with("&fps=60", ""), exampleRecord},
    {"neither", "ondrevo://connect?host=100.64.0.1&dashboard=https://10.0.0.5/home", exampleRecord},
    {"no host", with("host=100.64.0.1&", ""), std::nullopt},
    {"no dashboard", with("&dashboard=https://10.0.0.5/home", ""), std::nullopt},
    // Present without a value is not the same as missing.
    {"bitrate without =", with("bitrate=12", "bitrate"), std::nullopt},
    {"bitrate empty", with("bitrate=12", "bitrate="), std::nullopt},
    {"fps without =", with("fps=60", "fps"), std::nullopt},
    {"fps empty", with("fps=60", "fps="), std::nullopt},
    {"bitrate 5", with("bitrate=12", "bitrate=5"), withBitrate(5)},
    {"bitrate 8", with("bitrate=12", "bitrate=8"), withBitrate(8)},
    {"bitrate 10", with("bitrate=12", "bitrate=10"), withBitrate(10)},
    {"bitrate 15", with("bitrate=12", "bitrate=15"), withBitrate(15)},
    {"bitrate 20", with("bitrate=12", "bitrate=20"), withBitrate(20)},
    {"bitrate 0", with("bitrate=12", "bitrate=0"), std::nullopt},
    {"bitrate 6", with("bitrate=12", "bitrate=6"), std::nullopt},
    {"bitrate 13", with("bitrate=12", "bitrate=13"), std::nullopt},
    {"bitrate 25", with("bitrate=12", "bitrate=25"), std::nullopt},
    {"bitrate 100", with("bitrate=12", "bitrate=100"), std::nullopt},
    {"bitrate 012", with("bitrate=12", "bitrate=012"), exampleRecord},
    {"bitrate +12", with("bitrate=12", "bitrate=+12"), exampleRecord},
    {"bitrate %2B12", with("bitrate=12", "bitrate=%2B12"), exampleRecord},
    {"bitrate 12.0", with("bitrate=12", "bitrate=12.0"), std::nullopt},
    {"bitrate 1e1", with("bitrate=12", "bitrate=1e1"), std::nullopt},
    {"bitrate twelve", with("bitrate=12", "bitrate=twelve"), std::nullopt},
    {"bitrate two signs", with("bitrate=12", "bitrate=+-12"), std::nullopt},
    {"bitrate sign only", with("bitrate=12", "bitrate=+"), std::nullopt},
    {"bitrate space", with("bitrate=12", "bitrate=%2012"), std::nullopt},
    {"bitrate arabic-indic digits", with("bitrate=12", "bitrate=%D9%A1%D9%A2"), std::nullopt},
    // One past the signed 64-bit range is not a number at all, not a wrapped one.
    {"bitrate overflow", with("bitrate=12", "bitrate=9223372036854775820"), std::nullopt},
    {"fps 30", with("fps=60", "fps=30"), withFps(30)},
    {"fps 0", with("fps=60", "fps=0"), std::nullopt},
    {"fps 24", with("fps=60", "fps=24"), std::nullopt},
    {"fps 59", with("fps=60", "fps=59"), std::nullopt},
    {"fps 90", with("fps=60", "fps=90"), std::nullopt},
    {"fps 120", with("fps=60", "fps=120"), std::nullopt},
    // No name twice, whatever it is and whatever the values.
    {"host twice", example + "&host=100.64.0.1", std::nullopt},
    {"unknown name twice", example + "&x=1&x=1", std::nullopt},
    {"Host beside host", example + "&Host=10.0.0.1", exampleRecord},
    {"only HOST", with("host=", "HOST="), std::nullopt},
    {"scheme in capitals", with("ondrevo:", "ONDREVO:"), std::nullopt},
    {"other link host", with("//connect", "//open"), std::nullopt},
    {"link host in capitals", with("//connect", "//CONNECT"), std::nullopt},
    {"no slashes", with("ondrevo://connect", "ondrevo:connect"), std::nullopt},
    {"path and fragment", with("connect?", "connect/open?") + "#top", exampleRecord},
    {"http dashboard", with("https://10", "http://10"), std::nullopt},
    {"dashboard user", with("https://10", "https://me@10"), std::nullopt},
    {"dashboard user and password", with("https://10", "https://me:pw@10"), std::nullopt},
    {"dashboard port", with("https://10.0.0.5/home", "https://10.0.0.5:8443/home"),
     Expected{"100.64.0.1", 12, 60, "https://10.0.0.5:8443/home"}},
    {"dashboard without host", with("https://10.0.0.5/home", "https:///home"), std::nullopt},
    {"dashboard HTTPS", with("https://10", "HTTPS://10"), std::nullopt},
    {"dashboard escaped whole",
     with("https://10.0.0.5/home", "https%3A%2F%2Fexample.com%2Fa%3Fb%3Dc%26d%3De"),
     Expected{"100.64.0.1", 12, 60, "https://example.com/a?b=c&d=e"}},
    {"dashboard with space", with("/home", "/ho%20me"), std::nullopt},
    {"not a url", "connect host=100.64.0.1", std::nullopt},
    {"bad escape", example + "&x=%zz", std::nullopt},
    {"empty", "", std::nullopt},
    // An empty query right before a fragment once made the query reader run off its end.
    {"empty query before fragment", "ondrevo://connect/x?#g", std::nullopt},
    {"empty items", with("&bitrate", "&&&bitrate"), std::nullopt},
    // The host rule, value by value.
    {"host 100.127.255.255", with("100.64.0.1", "100.127.255.255"), withHost("100.127.255.255")},
    {"host 100.63.255.255", with("100.64.0.1", "100.63.255.255"), std::nullopt},
    {"host 100.128.0.1", with("100.64.0.1", "100.128.0.1"), std::nullopt},
    {"host 10.64.0.1", with("100.64.0.1", "10.64.0.1"), std::nullopt},
    {"host 100.64.0.256", with("100.64.0.1", "100.64.0.256"), std::nullopt},
    {"host 100.064.000.001", with("100.64.0.1", "100.064.000.001"), exampleRecord},
    {"host +100.+64.0.1", with("100.64.0.1", "+100.+64.0.1"), exampleRecord},
    {"host 100.64.-0.1", with("100.64.0.1", "100.64.-0.1"), exampleRecord},
    {"host 100.64.-1.1", with("100.64.0.1", "100.64.-1.1"), std::nullopt},
    {"host 100..64.0.1", with("100.64.0.1", "100..64.0.1"), exampleRecord},
    {"host .100.64.0.1.", with("100.64.0.1", ".100.64.0.1."), exampleRecord},
    {"host 100.64.0.1.local", with("100.64.0.1", "100.64.0.1.local"), exampleRecord},
    {"host 100.64.x.0.1", with("100.64.0.1", "100.64.x.0.1"), exampleRecord},
    {"host 100.64.0", with("100.64.0.1", "100.64.0"), std::nullopt},
    {"host 100.64.0.1.2", with("100.64.0.1", "100.64.0.1.2"), std::nullopt},
    {"host 100.64.0.1:80", with("100.64.0.1", "100.64.0.1:80"), std::nullopt},
    {"host empty", with("host=100.64.0.1", "host="), std::nullopt},
    {"host escaped dots", with("100.64.0.1", "100%2E64%2E0%2E1"), exampleRecord},
    {"host huge piece skipped", with("100.64.0.1", "100.64.99999999999999999999.0.1"),
     exampleRecord},
};

class ConnectionLink : public testing::TestWithParam<Case> {};

TEST_P(ConnectionLink, GivesTheWholeRecordOrNothing)
{
    const auto& c = GetParam();
    const auto connection = Connection::fromLink(c.link);
    // A refused link has no record to compare, so the test ends here; going on would dereference
    // an empty optional.
    if (!c.expected) {
        EXPECT_FALSE(connection.has_value());
        return;
    }
    ASSERT_TRUE(connection.has_value());
    EXPECT_EQ(connection->host(), c.expected->host);
    EXPECT_EQ(connection->bitrate(), c.expected->bitrate);
    EXPECT_EQ(connection->fps(), c.expected->fps);
    // The whole text is compared, so a port, path or query that was dropped or rewritten would
    // show.
    EXPECT_EQ(connection->dashboard().buffer(), c.expected->dashboard);
}

INSTANTIATE_TEST_SUITE_P(Links, ConnectionLink, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& param) {
                             // Test names may hold only letters, digits and underscores, so every
                             // other character becomes an underscore: "bitrate +12" turns into
                             // bitrate__12. Names must still differ after that, since GoogleTest
                             // rejects duplicates; a new row called "bitrate -12" would collide
                             // with that one.
                             std::string name;
                             for (const char ch : std::string(param.param.name)) {
                                 // isalnum is undefined for negative values, which a plain char
                                 // can hold, hence the cast.
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name;
                         });

// The record keeps its own copy: the link text may go away right after validation.
TEST(ConnectionLink, OutlivesTheLinkText)
{
    // Held on the heap so that reset really frees the text before the checks; a record that only
    // pointed into the link would then be reading released memory.
    auto link = std::make_unique<std::string>(example);
    const auto connection = Connection::fromLink(*link);
    link.reset();
    ASSERT_TRUE(connection.has_value());
    EXPECT_EQ(connection->dashboard().host(), "10.0.0.5");
    EXPECT_EQ(connection->dashboard().path(), "/home");
}

} // namespace
} // namespace ondrevo
