/*
 * Checks the two ends of the handoff message against each other and against bytes built by hand.
 * handoff::encode writes magic, token length, token, link count, then a length and the bytes per
 * link; these numbers take four bytes. HandoffReader gets the stream in pieces through feed(),
 * which answers incomplete, complete or refused, and take() then gives the contents. The encoder
 * leaves out what does not fit, while the reader refuses a whole message for it, so the tests
 * cover both sides of the limits.
 */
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
    // Highest byte first, so 258 becomes 00 00 01 02. The braces build the string from four chars,
    // which keeps zero bytes that a C string would end at.
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}

// The start of a message without a token, up to its number of links.
std::string header(std::uint32_t count)
{
    return std::string(handoff::magic) + number(0) + number(count);
}

std::string withToken(const std::string& token)
{
    return std::string(handoff::magic) + number(static_cast<std::uint32_t>(token.size())) + token;
}

const std::string startupId = "launcher/ondrevo/4242-0-host_TIME1234567";

TEST(HandoffMessage, RoundTripsInPiecesOfEverySize)
{
    const std::vector<Handover> handovers{
        {},
        {{exampleLink}, {}},
        {{}, startupId},
        {{exampleLink, "", "second link with\nnewline and \x00 NUL" + std::string(1, '\0')},
         std::string(handoff::maxTokenBytes, '~')},
    };
    for (const auto& [links, token] : handovers) {
        const auto message = handoff::encode({links, token});
        ASSERT_TRUE(message);
        // Piece size 1 splits the magic and the numbers between feeds; the last size passes the
        // whole message in one. The state is checked before each feed, so completing before the
        // final piece fails the test.
        for (std::size_t piece = 1; piece <= message->size(); ++piece) {
            HandoffReader reader;
            State state = State::incomplete;
            for (std::size_t at = 0; at < message->size(); at += piece) {
                EXPECT_EQ(state, State::incomplete);
                state = reader.feed(std::string_view(*message).substr(at, piece));
            }
            ASSERT_EQ(state, State::complete) << "piece " << piece;
            const auto handover = reader.take();
            EXPECT_EQ(handover.links, links);
            EXPECT_EQ(handover.activationToken, token);
        }
    }
}

TEST(HandoffMessage, EncodingLeavesOutLinksPastTheBounds)
{
    const std::vector<std::string> many(handoff::maxLinks + 5, exampleLink);
    HandoffReader reader;
    ASSERT_EQ(reader.feed(*handoff::encode({many, startupId})), State::complete);
    EXPECT_EQ(reader.take().links.size(), handoff::maxLinks);

    // Two links of the greatest size fill the total; the third stays behind.
    const std::string longest(handoff::maxLinkBytes, 'x');
    const std::vector<std::string> large{longest, longest, "ondrevo://connect", longest};
    HandoffReader second;
    ASSERT_EQ(second.feed(*handoff::encode({large, {}})), State::complete);
    EXPECT_EQ(second.take().links, (std::vector<std::string>{longest, longest}));

    // A first link one byte too long gives no message at all, even though the second would fit. An
    // empty list of links, by contrast, still encodes.
    EXPECT_FALSE(handoff::encode({{longest + "x", exampleLink}, {}}));
}

TEST(HandoffMessage, ATokenThatCannotBeCarriedIsLeftOutAndTheLinksStillGo)
{
    // The length 4 keeps the NUL in its string. The round trip above shows a token of '~' at
    // exactly maxTokenBytes getting through, so the first case here is one byte past the limit.
    for (const std::string& token :
         {std::string(handoff::maxTokenBytes + 1, 'a'), std::string("two words"),
          std::string("new\nline"), std::string("nul\0", 4), std::string("caf\xC3\xA9")}) {
        HandoffReader reader;
        ASSERT_EQ(reader.feed(*handoff::encode({{exampleLink}, token})), State::complete);
        const auto handover = reader.take();
        EXPECT_EQ(handover.links, std::vector<std::string>{exampleLink});
        EXPECT_EQ(handover.activationToken, "");
    }
}

TEST(HandoffMessage, RefusesMalformedAndOversizedInput)
{
    struct Case {
        const char* what;
        std::string bytes;
    };
    const std::string tooLong = std::to_string(handoff::maxLinkBytes + 1);
    // The limits apply to announced numbers: the count cases and the oversized link stop right
    // after the number, with no link bytes behind it. In the total case two links use up
    // everything, so a third announcing 1 byte is already too much.
    const std::vector<Case> cases{
        {"another protocol", "GET / HTTP/1.1\r\n\r\n"},
        {"the earlier format, without a token", std::string("ONDREVO\x01", 8) + number(0)},
        {"a later format version", std::string("ONDREVO\x03", 8) + number(0) + number(0)},
        {"a token past its bound", withToken(std::string(handoff::maxTokenBytes + 1, 'a'))},
        {"a token with a space", withToken("a b") + number(0)},
        {"a token with a control character", withToken("a\x1b") + number(0)},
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
        const auto handover = reader.take();
        EXPECT_TRUE(handover.links.empty()) << what;
        EXPECT_TRUE(handover.activationToken.empty()) << what;
        // A refusal is final, whatever comes next.
        EXPECT_EQ(reader.feed(*handoff::encode({{exampleLink}, {}})), State::refused) << what;
    }
}

TEST(HandoffMessage, RefusesAWrongStartAtItsFirstByte)
{
    HandoffReader reader;
    // These four bytes match the magic; the fifth does not, and the refusal must come then, not
    // once the full magic length is in.
    EXPECT_EQ(reader.feed("ONDR"), State::incomplete);
    EXPECT_EQ(reader.feed("X"), State::refused);
}

TEST(HandoffMessage, BytesAfterCompletionWithdrawTheLinks)
{
    HandoffReader reader;
    ASSERT_EQ(reader.feed(*handoff::encode({{exampleLink}, startupId})), State::complete);
    // Complete is not final: one byte more turns it into refused, and take() comes back empty.
    EXPECT_EQ(reader.feed("!"), State::refused);
    const auto handover = reader.take();
    EXPECT_TRUE(handover.links.empty());
    EXPECT_TRUE(handover.activationToken.empty());
}

TEST(HandoffMessage, AMessageCutShortStaysIncomplete)
{
    const auto message = *handoff::encode({{exampleLink}, startupId});
    HandoffReader reader;
    // The missing byte is the link's last, since links follow the token; take() must not hand out
    // the part that arrived.
    EXPECT_EQ(reader.feed(std::string_view(message).substr(0, message.size() - 1)),
              State::incomplete);
    EXPECT_TRUE(reader.take().links.empty());
}

} // namespace
} // namespace ondrevo
