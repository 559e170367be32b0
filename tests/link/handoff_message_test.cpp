#include "link/handoff_message.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace ondrevo {
namespace {

using State = HandoffReader::State;

const std::string exampleLink =
    "ondrevo://connect?host=100.64.0.1&bitrate=12&fps=60&dashboard=https://10.0.0.5/home";

std::string number(std::uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}

std::string header(std::uint32_t count)
{
    return std::string(handoff::magic) + number(count);
}

TEST(HandoffMessage, RoundTripsInPiecesOfEverySize)
{
    const std::vector<std::vector<std::string>> lists{
        {},
        {exampleLink},
        {exampleLink, "", "second link with\nnewline and \x00 NUL" + std::string(1, '\0')},
    };
    for (const auto& links : lists) {
        const auto message = handoff::encode(links);
        ASSERT_TRUE(message);
        for (std::size_t piece = 1; piece <= message->size(); ++piece) {
            HandoffReader reader;
            State state = State::incomplete;
            for (std::size_t at = 0; at < message->size(); at += piece) {
                EXPECT_EQ(state, State::incomplete);
                state = reader.feed(std::string_view(*message).substr(at, piece));
            }
            ASSERT_EQ(state, State::complete) << "piece " << piece;
            EXPECT_EQ(reader.takeLinks(), links);
        }
    }
}

TEST(HandoffMessage, EncodingLeavesOutLinksPastTheBounds)
{
    const std::vector<std::string> many(handoff::maxLinks + 5, exampleLink);
    HandoffReader reader;
    ASSERT_EQ(reader.feed(*handoff::encode(many)), State::complete);
    EXPECT_EQ(reader.takeLinks().size(), handoff::maxLinks);

    // Two links of the greatest size fill the total; the third stays behind.
    const std::string longest(handoff::maxLinkBytes, 'x');
    const std::vector<std::string> large{longest, longest, "ondrevo://connect", longest};
    HandoffReader second;
    ASSERT_EQ(second.feed(*handoff::encode(large)), State::complete);
    EXPECT_EQ(second.takeLinks(), (std::vector<std::string>{longest, longest}));

    EXPECT_FALSE(handoff::encode({longest + "x", exampleLink}));
}

TEST(HandoffMessage, RefusesMalformedAndOversizedInput)
{
    struct Case {
        const char* what;
        std::string bytes;
    };
    const std::string tooLong = std::to_string(handoff::maxLinkBytes + 1);
    const std::vector<Case> cases{
        {"another protocol", "GET / HTTP/1.1\r\n\r\n"},
        {"a later format version", std::string("ONDREVO\x02", 8) + number(0)},
        {"too many links", header(handoff::maxLinks + 1)},
        {"a count as large as it gets", header(0xFFFFFFFF)},
        {"a link past the size bound", header(1) + number(handoff::maxLinkBytes + 1)},
        {"links past the total bound",
         header(3) + number(handoff::maxLinkBytes) + std::string(handoff::maxLinkBytes, 'a') +
             number(handoff::maxLinkBytes) + std::string(handoff::maxLinkBytes, 'b') + number(1)},
        {"bytes past the end", header(1) + number(2) + "ab" + "c"},
    };
    for (const auto& [what, bytes] : cases) {
        HandoffReader reader;
        EXPECT_EQ(reader.feed(bytes), State::refused) << what;
        EXPECT_TRUE(reader.takeLinks().empty()) << what;
        // A refusal is final, whatever comes next.
        EXPECT_EQ(reader.feed(*handoff::encode({exampleLink})), State::refused) << what;
    }
}

TEST(HandoffMessage, RefusesAWrongStartAtItsFirstByte)
{
    HandoffReader reader;
    EXPECT_EQ(reader.feed("ONDR"), State::incomplete);
    EXPECT_EQ(reader.feed("X"), State::refused);
}

TEST(HandoffMessage, BytesAfterCompletionWithdrawTheLinks)
{
    HandoffReader reader;
    ASSERT_EQ(reader.feed(*handoff::encode({exampleLink})), State::complete);
    EXPECT_EQ(reader.feed("!"), State::refused);
    EXPECT_TRUE(reader.takeLinks().empty());
}

TEST(HandoffMessage, AMessageCutShortStaysIncomplete)
{
    const auto message = *handoff::encode({exampleLink});
    HandoffReader reader;
    EXPECT_EQ(reader.feed(std::string_view(message).substr(0, message.size() - 1)),
              State::incomplete);
    EXPECT_TRUE(reader.takeLinks().empty());
}

} // namespace
} // namespace ondrevo
