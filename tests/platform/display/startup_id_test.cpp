/*
 * Checks reading the launch time out of a startup id and building the message that ends a startup
 * notification.
 */
#include "platform/display/startup_id.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace ondrevo {
namespace {

TEST(StartupId, LaunchTimeIsTheDecimalAfterTheLastTimeMarker)
{
    // The digits must reach the end of the id and fit 32 bits: 4294967295 passes, 4294967296 does
    // not. Zero counts as no time.
    const struct {
        const char* id;
        std::optional<std::uint32_t> time;
    } cases[] = {
        {"launcher/ondrevo/4242-0-host_TIME1234567", 1234567},
        {"host;1700000000;123456;4242_TIME4294967295", 4294967295u},
        {"a_TIME1_TIME77", 77},
        {"no-time-at-all", std::nullopt},
        {"ends_TIME", std::nullopt},
        {"ends_TIME12x", std::nullopt},
        {"signed_TIME-12", std::nullopt},
        {"past32bits_TIME4294967296", std::nullopt},
        {"far_TIME99999999999999999999", std::nullopt},
        {"current_TIME0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [id, time] : cases) {
        EXPECT_EQ(startup_id::launchTime(id), time) << id;
    }
}

TEST(StartupId, RemoveMessageQuotesTheIdAndEndsInNul)
{
    // The explicit length keeps the final NUL, where a plain literal would stop: 12 + 12 + 1
    // characters and the NUL make 26.
    EXPECT_EQ(startup_id::removeMessage("host-1_TIME5"),
              std::string("remove: ID=\"host-1_TIME5\"\0", 26));
    EXPECT_EQ(startup_id::removeMessage(R"(a"b\c)"),
              std::string("remove: ID=\"a\\\"b\\\\c\"\0", 21));
}

} // namespace
} // namespace ondrevo
