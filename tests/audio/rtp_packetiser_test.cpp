#include "audio/rtp_packetiser.h"

#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace ondrevo {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct RecordingSink final : PacketSink {
    void send(const CapturedPacket& packet) override
    {
        datagrams.emplace_back(packet.datagram.begin(), packet.datagram.end());
        packets.push_back(packet);
        packets.back().datagram = {};
        endsBefore.emplace_back(packet.endsBefore.begin(), packet.endsBefore.end());
    }
    std::vector<Bytes> datagrams;
    std::vector<CapturedPacket> packets; // without their bytes
    std::vector<std::vector<BufferEnd>> endsBefore;
};

// Every byte of the stream differs from its neighbours, so a payload that is shifted, cut
// or reordered shows.
std::uint8_t streamByte(std::size_t index)
{
    // Values stay within 0 to 250 and the pattern repeats every 251 bytes. As 960 is no multiple
    // of 251, successive packets differ at the same position: packet 0 starts with 3, packet 1
    // with 197.
    return static_cast<std::uint8_t>((index * 7 + 3) % 251);
}

// Both counts are running totals after this chunk, not what it added: 958 bytes leave 0 packets
// and 958 pending, then 2 more complete one packet and leave 0.
struct Chunk {
    std::size_t size;
    std::size_t packetsSoFar;
    std::size_t pendingSoFar;
};

struct Case {
    const char* name;
    bool activate;
    std::uint32_t ssrc;
    std::uint16_t sequence;
    std::uint32_t timestamp;
    std::vector<Chunk> chunks;
    std::vector<Bytes> headers; // of every packet, in order
};

// Header bytes 2 to 3 carry the sequence, 4 to 7 the timestamp and 8 to 11 the ssrc, high byte
// first. A packet adds 1 to the sequence and 480 to the timestamp, one per two payload bytes. In
// TimestampWraps, 4294967000 + 480 passes 2^32 and comes out as 184, or 0xB8.
const std::vector<Case> cases = {
    {"FirstPacket",
     true,
     0x12345678,
     0,
     0,
     {{960, 1, 0}},
     {{0x80, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78}}},
    {"SecondPacket",
     true,
     1,
     0,
     0,
     {{960, 1, 0}, {960, 2, 0}},
     {{0x80, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01},
      {0x80, 0x7F, 0x00, 0x01, 0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x00, 0x01}}},
    {"AlmostFullThenTwoBytes",
     true,
     1,
     0,
     0,
     {{958, 0, 958}, {2, 1, 0}},
     {{0x80, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}}},
    {"TwoPacketsAndARest",
     true,
     0xFFFFFFFF,
     0,
     0,
     {{2000, 2, 80}},
     {{0x80, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF},
      {0x80, 0x7F, 0x00, 0x01, 0x00, 0x00, 0x01, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF}}},
    {"EmptyChunks", true, 1, 0, 0, {{0, 0, 0}, {500, 0, 500}, {0, 0, 500}}, {}},
    {"SequenceWraps",
     true,
     1,
     65535,
     0,
     {{1920, 2, 0}},
     {{0x80, 0x7F, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01},
      {0x80, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x00, 0x01}}},
    {"TimestampWraps",
     true,
     1,
     7,
     4294967000u,
     {{1920, 2, 0}},
     {{0x80, 0x7F, 0x00, 0x07, 0xFF, 0xFF, 0xFE, 0xD8, 0x00, 0x00, 0x00, 0x01},
      {0x80, 0x7F, 0x00, 0x08, 0x00, 0x00, 0x00, 0xB8, 0x00, 0x00, 0x00, 0x01}}},
    {"InactiveDropsEverything", false, 1, 0, 0, {{2000, 0, 0}, {960, 0, 0}}, {}},
};

class PacketiserCases : public testing::TestWithParam<Case> {};

TEST_P(PacketiserCases, SendsTheExpectedDatagrams)
{
    const Case& c = GetParam();
    RecordingSink sink;
    RtpPacketiser packetiser(c.ssrc, c.sequence, c.timestamp);
    if (c.activate) {
        packetiser.activate(sink);
    }

    std::size_t offset = 0;
    for (const Chunk& chunk : c.chunks) {
        Bytes data(chunk.size);
        for (auto& byte : data) {
            byte = streamByte(offset++);
        }
        packetiser.send(data, {});
        EXPECT_EQ(sink.datagrams.size(), chunk.packetsSoFar);
        EXPECT_EQ(packetiser.pending().size(), chunk.pendingSoFar);
    }

    ASSERT_EQ(sink.datagrams.size(), c.headers.size());
    for (std::size_t i = 0; i < sink.datagrams.size(); ++i) {
        const Bytes& packet = sink.datagrams[i];
        ASSERT_EQ(packet.size(), 972u);
        EXPECT_EQ(Bytes(packet.begin(), packet.begin() + 12), c.headers[i]) << "packet " << i;
        for (std::size_t j = 0; j < 960; ++j) {
            ASSERT_EQ(packet[12 + j], streamByte(i * 960 + j)) << "packet " << i << " byte " << j;
        }
    }
    // What waits is the tail of the stream, in order.
    const std::size_t sent = c.activate ? sink.datagrams.size() * 960 : offset;
    for (std::size_t j = 0; j < packetiser.pending().size(); ++j) {
        ASSERT_EQ(packetiser.pending()[j], streamByte(sent + j));
    }
}

INSTANTIATE_TEST_SUITE_P(RtpPacketiser, PacketiserCases, testing::ValuesIn(cases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(RtpPacketiser, ResetForgetsPendingKeepsCountersAndStopsSending)
{
    RecordingSink sink;
    RtpPacketiser packetiser(9);
    packetiser.activate(sink);
    packetiser.send(Bytes(1500, 0x11), {});
    ASSERT_EQ(sink.datagrams.size(), 1u);

    packetiser.reset();
    EXPECT_FALSE(packetiser.active());
    EXPECT_TRUE(packetiser.pending().empty());
    EXPECT_EQ(packetiser.sequence(), 1);
    EXPECT_EQ(packetiser.timestamp(), 480u);

    packetiser.send(Bytes(2000, 0x22), {});
    EXPECT_EQ(sink.datagrams.size(), 1u);
    EXPECT_TRUE(packetiser.pending().empty());
}

// Each packet carries its last sample's capture time, from the end of the buffer that
// completed it less the samples after it; lost frames told with a buffer that completed no
// packet travel on with the next packet; only a buffer's first packet speaks for the buffer.
TEST(RtpPacketiser, PacketsCarryTheirLastSampleCaptureTime)
{
    using std::chrono::microseconds;
    using Clock = std::chrono::steady_clock;
    RecordingSink sink;
    RtpPacketiser packetiser(9);
    packetiser.activate(sink);
    const Clock::time_point t0 = Clock::time_point(std::chrono::seconds(5));
    const Clock::time_point second = t0 + microseconds(20000);
    const Clock::time_point fourth = t0 + microseconds(40000);
    // 300 frames; then 700 with 2 lost before them, completing two packets (40 frames left);
    // then 100 with 7 lost; then 400 with 5 lost, at another rate, completing the third.
    packetiser.send(Bytes(600, 0), {t0, 0, 300, 48000});
    packetiser.send(Bytes(1400, 0), {second, 2, 700, 48000});
    packetiser.send(Bytes(200, 0), {t0 + microseconds(30000), 7, 100, 48000});
    packetiser.send(Bytes(800, 0), {fourth, 5, 400, 44100});
    ASSERT_EQ(sink.packets.size(), 3u);

    struct Expected {
        std::uint64_t framesAfter;
        std::uint64_t lostBefore;
        bool first;
        Clock::time_point captured;
        std::uint64_t quantum;
    };
    const Expected expected[] = {
        {520, 2, true, second - microseconds(10833), 700},
        {40, 0, false, second - microseconds(833), 700},
        {60, 12, true, fourth - microseconds(1250), 400},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        const CapturedPacket& p = sink.packets[i];
        EXPECT_EQ(p.framesAfter, expected[i].framesAfter) << "packet " << i;
        EXPECT_EQ(p.lostBefore, expected[i].lostBefore) << "packet " << i;
        EXPECT_EQ(p.firstOfBuffer, expected[i].first) << "packet " << i;
        EXPECT_EQ(p.quantum, expected[i].quantum) << "packet " << i;
        EXPECT_NEAR(static_cast<double>((p.captured - expected[i].captured).count()), 0, 1e3)
            << "packet " << i;
    }
    EXPECT_EQ(sink.packets[2].inputRate, 44100);
}

// The buffers that completed no packet hand their ends on with the next packet, each with the
// frames of that packet come by then; frames lost drop the ends before them, which the pacer
// would place off by the loss; and only the last few are kept.
TEST(RtpPacketiser, BuffersThatCompleteNoPacketHandTheirEndsOnWithTheNext)
{
    using Clock = std::chrono::steady_clock;
    RecordingSink sink;
    RtpPacketiser packetiser(9);
    packetiser.activate(sink);
    const auto at = [](int ms) {
        return Clock::time_point(std::chrono::milliseconds(ms));
    };
    const auto frames = [](std::size_t n) {
        return Bytes(n * 2, 0);
    };
    packetiser.send(frames(100), {at(1), 0, 100, 48000});
    packetiser.send(frames(119), {at(2), 0, 119, 48000});
    packetiser.send(frames(300), {at(3), 0, 300, 48000}); // completes the first; 39 left
    packetiser.send(frames(1), {at(4), 0, 1, 48000});
    packetiser.send(frames(200), {at(5), 3, 200, 48000}); // 3 lost before it
    packetiser.send(frames(240), {at(6), 0, 240, 48000}); // completes the second; 0 left
    for (int i = 0; i < 10; ++i) {
        packetiser.send(frames(1), {at(10 + i), 0, 1, 48000});
    }
    packetiser.send(frames(470), {at(20), 0, 470, 48000}); // completes the third
    ASSERT_EQ(sink.endsBefore.size(), 3u);

    const auto ends = [](const std::vector<BufferEnd>& got) {
        std::vector<std::pair<Clock::time_point, std::uint64_t>> out;
        for (const BufferEnd& e : got) {
            out.emplace_back(e.end, e.framesOfNext);
        }
        return out;
    };
    using Ends = std::vector<std::pair<Clock::time_point, std::uint64_t>>;
    EXPECT_EQ(ends(sink.endsBefore[0]), (Ends{{at(1), 100}, {at(2), 219}}));
    EXPECT_EQ(ends(sink.endsBefore[1]), (Ends{{at(5), 240}}));
    Ends lastFew;
    for (int i = 2; i < 10; ++i) {
        lastFew.emplace_back(at(10 + i), static_cast<std::uint64_t>(i + 1));
    }
    EXPECT_EQ(ends(sink.endsBefore[2]), lastFew);
}

} // namespace
} // namespace ondrevo
