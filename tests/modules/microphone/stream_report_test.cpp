// The receiver's judgement is what the end-to-end test rests on: a checker that passes a
// broken stream would hide every fault behind it. Each fault here is one a real stream can
// show, built into an otherwise clean synthetic recording.

#include "rtp_capture.h"
#include "stream_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <numbers>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace ondrevo::test {
namespace {

constexpr std::int64_t tenMs = 10'000'000;
// Not 0, because a start or stop time of 0 switches its check off; half a second earlier, as
// expectations() uses, is still above 0.
constexpr std::int64_t startNs = 1'000'000'000;

// The defaults describe the clean stream, so a test names just the field it changes, as in
// stream({.hz = 1000.0}).
struct Synthetic {
    double seconds = 3.0;
    double hz = 440.0;
    double amplitude = 0.5;
    std::uint32_t ssrc = 0x12345678;
};

// Builds the 12 header bytes and then the samples, all high byte first, the layout that
// analyseStream reads back. 480 samples give the expected 972 bytes.
std::vector<std::uint8_t> packet(std::uint16_t sequence, std::uint32_t timestamp,
                                 std::uint32_t ssrc, const std::vector<std::int16_t>& samples)
{
    std::vector<std::uint8_t> p{0x80,
                                0x7F,
                                static_cast<std::uint8_t>(sequence >> 8),
                                static_cast<std::uint8_t>(sequence),
                                static_cast<std::uint8_t>(timestamp >> 24),
                                static_cast<std::uint8_t>(timestamp >> 16),
                                static_cast<std::uint8_t>(timestamp >> 8),
                                static_cast<std::uint8_t>(timestamp),
                                static_cast<std::uint8_t>(ssrc >> 24),
                                static_cast<std::uint8_t>(ssrc >> 16),
                                static_cast<std::uint8_t>(ssrc >> 8),
                                static_cast<std::uint8_t>(ssrc)};
    for (const std::int16_t s : samples) {
        p.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
        p.push_back(static_cast<std::uint8_t>(s));
    }
    return p;
}

// A clean stream: 100 datagrams a second, each 480 samples of the tone that follow on from
// the previous datagram's.
std::vector<Datagram> stream(const Synthetic& s, std::int64_t sampleSkipAt = -1)
{
    std::vector<Datagram> out;
    // Three seconds make 300 datagrams, the last arriving 2.99 s after the first.
    const auto count = static_cast<int>(s.seconds * 100);
    std::int64_t n = 0;
    for (int i = 0; i < count; ++i) {
        if (i == sampleSkipAt) {
            // At 440 Hz, 1024 samples are about 9.39 cycles, so the tone jumps by 0.39 of a cycle.
            // Sequence, timestamps and arrivals run on evenly, which leaves the tone fraction as
            // the check that can notice. The default of -1 matches no index.
            n += 1024; // a captured buffer lost before packetising: the wire shows no gap
        }
        std::vector<std::int16_t> samples;
        // n runs on across datagrams, so the sine keeps its phase at each boundary; starting it
        // again at 0 could break the tone every 10 ms.
        for (int k = 0; k < 480; ++k, ++n) {
            samples.push_back(static_cast<std::int16_t>(std::lround(
                32767.0 * s.amplitude *
                std::sin(2.0 * std::numbers::pi * s.hz * static_cast<double>(n) / 48000.0))));
        }
        out.push_back(Datagram{startNs + i * tenMs,
                               packet(static_cast<std::uint16_t>(i),
                                      static_cast<std::uint32_t>(480 * i), s.ssrc, samples)});
    }
    return out;
}

// Limits that the clean stream meets narrowly enough for the faults to cross them: the first
// datagram comes 0.5 s after start (3 s allowed), the last one 10 ms before stop, and the 10 ms
// intervals stay under 12 ms.
StreamExpectations expectations()
{
    StreamExpectations e;
    e.startedAtNs = startNs - 500'000'000;
    e.stoppedAtNs = startNs + 3'000'000'000;
    e.maxIntervalP99Ms = 12.0;
    e.maxGapMs = 100.0;
    // The peer listened from the start, so it refused none.
    e.refusedBefore = 0;
    return e;
}

TEST(StreamReport, CleanToneStreamPasses)
{
    // The baseline for the fault tests: if the clean stream raised a complaint of its own, a fault
    // could seem to be found when it was not.
    const auto report = analyseStream(stream({}), expectations());
    EXPECT_TRUE(streamProblems(report, expectations()).empty()) << describe(report);
    EXPECT_EQ(report.datagrams, 300U);
    EXPECT_NEAR(report.ratePerSecond, 100.0, 0.5);
    EXPECT_NEAR(report.dominantHz, 440.0, 0.5);
    EXPECT_GT(report.minToneFraction, 0.99);
    EXPECT_NEAR(report.intervalP99Ms, 10.0, 1e-6);
    EXPECT_NEAR(report.jitterMeanMs, 0.0, 1e-9);
}

// Pairs of datagrams sent back to back every 20 ms, as a sender that leaves each capture
// chunk in one burst: |D| alternates 10 ms and 10 ms, so the estimate climbs to 10 ms.
TEST(StreamReport, JitterIsTheRfc3550EstimateAt48kHz)
{
    std::vector<Datagram> datagrams = stream({});
    // Arrival steps become 0 and 20 ms against timestamp steps of 10 ms. The climb from 0 weighs
    // on the mean, which ends near 9.5 ms, hence the looser bound of 9.
    for (std::size_t i = 1; i < datagrams.size(); i += 2) {
        datagrams[i].arrivalNs = datagrams[i - 1].arrivalNs;
    }
    const auto report = analyseStream(datagrams, expectations());
    EXPECT_NEAR(report.jitterMaxMs, 10.0, 0.01);
    EXPECT_GT(report.jitterMeanMs, 9.0);

    // One datagram 4 ms late: two steps of |D| = 4 ms, J = 4/16 then 4/16 + (4 - 4/16)/16.
    std::vector<Datagram> once = stream({});
    // The datagram is late against the one before, and the next is early against it. The estimate
    // goes from 0 to 0.25 and then to 0.484 ms, its peak, because later steps differ by 0 and let
    // it decay.
    once[100].arrivalNs += 4'000'000;
    const double first = 4.0 / 16.0;
    EXPECT_NEAR(analyseStream(once, expectations()).jitterMaxMs, first + (4.0 - first) / 16.0,
                1e-9);
}

// One way to spoil a clean stream, together with the complaint it has to cause.
struct Fault {
    // Also becomes the end of the test's name, so it must be unique and made of characters
    // GoogleTest accepts there: letters and digits, no spaces.
    const char* name;
    std::function<void(std::vector<Datagram>&)> apply;
    const char* problem; // part of the sentence that must name it
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Fault.
// Without it a failure would print the parameter as raw bytes.
void PrintTo(const Fault& fault, std::ostream* out)
{
    *out << fault.name;
}

class StreamFault : public testing::TestWithParam<Fault> {};

// Passes when at least one complaint holds the expected words. Many faults cause several, since a
// lost datagram, for instance, also breaks the tone, and the others are not compared.
TEST_P(StreamFault, IsNamed)
{
    std::vector<Datagram> datagrams = stream({});
    GetParam().apply(datagrams);
    const auto report = analyseStream(datagrams, expectations());
    const auto problems = streamProblems(report, expectations());
    bool named = false;
    for (const auto& p : problems) {
        named = named || p.find(GetParam().problem) != std::string::npos;
    }
    EXPECT_TRUE(named) << describe(report);
}

// Changes the sequence number alone; the timestamp stays, so the two may disagree afterwards.
void setSequence(Datagram& d, std::uint16_t value)
{
    d.bytes[2] = static_cast<std::uint8_t>(value >> 8);
    d.bytes[3] = static_cast<std::uint8_t>(value);
}

// Each entry gets a fresh clean stream and changes it in place or replaces it. TimestampStep441
// can change a single byte because datagram 20 carries 9600, whose low byte is 128: taking 39 off
// needs no borrow, and the step from 9120 becomes 441. To add a fault, choose words that no other
// complaint about the same stream contains, or the test can pass for the wrong reason.
INSTANTIATE_TEST_SUITE_P(
    Faults, StreamFault,
    testing::Values(
        Fault{"LostDatagram", [](auto& d) { d.erase(d.begin() + 100); }, "breaks in the sequence"},
        Fault{"Reordered", [](auto& d) { std::swap(d[50], d[51]); }, "breaks in the sequence"},
        Fault{"SequenceRestarts", [](auto& d) { setSequence(d[10], 0); }, "breaks in the sequence"},
        Fault{"TimestampStep441",
              [](auto& d) { d[20].bytes[7] = static_cast<std::uint8_t>(d[20].bytes[7] - 39); },
              "timestamp steps"},
        Fault{"SecondSsrc", [](auto& d) { d[30].bytes[11] ^= 1; }, "SSRCs"},
        Fault{"ZeroSsrc",
              [](auto& d) {
                  // All datagrams are changed, so there is still a single SSRC and the count alone
                  // would pass; the separate test for 0 has to catch it.
                  for (auto& x : d) {
                      std::fill(x.bytes.begin() + 8, x.bytes.begin() + 12, 0);
                  }
              },
              "SSRCs"},
        Fault{"ShortDatagram", [](auto& d) { d[40].bytes.resize(970); }, "datagrams of 970 bytes"},
        Fault{"MarkerSet", [](auto& d) { d[0].bytes[1] = 0xFF; }, "wrong RTP header"},
        Fault{"NotFromTheStart", [](auto& d) { d.erase(d.begin(), d.begin() + 3); },
              "sequence 0 and timestamp 0"},
        Fault{"LittleEndianSamples",
              [](auto& d) {
                  for (auto& x : d) {
                      // Begins after the header, so sequence, timestamp and SSRC stay right and
                      // the samples alone are garbled.
                      for (std::size_t i = 12; i + 1 < x.bytes.size(); i += 2) {
                          std::swap(x.bytes[i], x.bytes[i + 1]);
                      }
                  }
              },
              "power in the tone"},
        Fault{"LostCaptureBuffer", [](auto& d) { d = stream({}, 150); }, "power in the tone"},
        Fault{"OtherTone", [](auto& d) { d = stream({.hz = 1000.0}); }, "dominant frequency"},
        Fault{"Silence", [](auto& d) { d = stream({.amplitude = 0.0}); }, "too quiet"},
        Fault{"TooFewASecond",
              [](auto& d) {
                  for (std::size_t i = 0; i < d.size(); ++i) {
                      // Spacing of 12.5 ms is 80 datagrams a second, under the minimum of 90.
                      d[i].arrivalNs = startNs + static_cast<std::int64_t>(i) * 12'500'000;
                  }
              },
              "datagrams a second"},
        Fault{"ArrivesAfterStop",
              [](auto& d) {
                  Datagram late = d.back();
                  // Half a second after the stop time in expectations(), far beyond the 20 ms of
                  // grace.
                  late.arrivalNs = startNs + 3'500'000'000;
                  // Follows on from 299, the last sequence number of the clean stream.
                  setSequence(late, 300);
                  late.bytes[6] = 0x19;
                  late.bytes[7] = 0x40; // 144000: the next timestamp, so only the time is wrong
                  d.push_back(late);
              },
              "after stop"},
        Fault{"LateFirstDatagram",
              [](auto& d) {
                  for (auto& x : d) {
                      // The first arrival moves from 0.5 s to 4.5 s after start, past the 3 s
                      // allowed; the spacing does not change.
                      x.arrivalNs += 4'000'000'000;
                  }
              },
              "after start"},
        Fault{"Nothing", [](auto& d) { d.clear(); }, "no datagram arrived"},
        Fault{"Bursts",
              [](auto& d) {
                  for (std::size_t i = 0; i < d.size(); ++i) {
                      // Each group of three arrives at 0, 1 and 1 ms, so the intervals run 1, 0
                      // and 29 ms. A third of them are 29 ms, which lifts the 99th percentile over
                      // 12 ms while the longest stays under the 100 ms gap limit. The first of a
                      // group keeps its time, so the others can be set from it.
                      d[i].arrivalNs = d[i - i % 3].arrivalNs + (i % 3 == 0 ? 0 : 1'000'000);
                  }
              },
              "99th percentile"},
        Fault{"LostAtTheSender", [](auto& d) { d.erase(d.begin(), d.begin() + 3); },
              "3 datagrams lost at the sender"},
        Fault{"PauseOf150Ms",
              [](auto& d) {
                  for (std::size_t i = 200; i < d.size(); ++i) {
                      // Makes one interval of 160 ms. Among 299 intervals it leaves the 99th
                      // percentile at 10 ms, so the pause shows in the longest interval instead.
                      d[i].arrivalNs += 150'000'000;
                  }
              },
              "a gap of"}),
    [](const testing::TestParamInfo<Fault>& fault) { return std::string(fault.param.name); });

// A test that takes the tone away (its source, the server) ends the stream's tone itself:
// what the microphone carried after it, silence for the few cycles until the stream heard of
// it, is not a break. Before the moment, a break still counts.
TEST(StreamReport, TheToneIsJudgedUntilTheTestTookItAway)
{
    std::vector<Datagram> datagrams = stream({});
    const auto silence = [](Datagram& d) {
        std::fill(d.bytes.begin() + 12, d.bytes.end(), 0);
    };
    std::for_each(datagrams.end() - 12, datagrams.end(), silence);
    auto e = expectations();
    EXPECT_LT(analyseStream(datagrams, e).minToneFraction, 0.9);
    e.toneUntilNs = datagrams[datagrams.size() - 13].arrivalNs;
    EXPECT_GT(analyseStream(datagrams, e).minToneFraction, 0.99);
    silence(datagrams[200]);
    EXPECT_LT(analyseStream(datagrams, e).minToneFraction, 0.9);
}

// Five datagrams 3 ms late, each after a span in which the machine held a CPU: enough to lift
// the 99th percentile past its bound. Only a datagram that arrived within a held span or just
// after it is the machine's; one farther off still counts, and so does a sender that bursts.
TEST(StreamReport, IntervalsTheMachineHeldAreLeftOutOfThePercentile)
{
    std::vector<Datagram> late = stream({});
    std::vector<StreamExpectations::HeldSpan> spans;
    for (std::size_t i = 50; i < late.size(); i += 50) {
        late[i].arrivalNs += 3'000'000;
        spans.push_back({late[i].arrivalNs - 4'000'000, late[i].arrivalNs - 1'000'000});
    }
    auto e = expectations();
    EXPECT_FALSE(streamProblems(analyseStream(late, e), e).empty());
    e.heldSpans = spans;
    const auto excused = analyseStream(late, e);
    EXPECT_TRUE(streamProblems(excused, e).empty()) << describe(excused);
    EXPECT_EQ(excused.intervalsHeld, 5U);
    EXPECT_NEAR(excused.intervalMaxMs, 13.0, 1e-6);

    auto farOff = e;
    for (auto& span : farOff.heldSpans) {
        span.toNs -= 5'000'000;
        span.fromNs -= 5'000'000;
    }
    EXPECT_FALSE(streamProblems(analyseStream(late, farOff), farOff).empty());

    std::vector<Datagram> bursts = stream({});
    for (std::size_t i = 0; i < bursts.size(); ++i) {
        bursts[i].arrivalNs = bursts[i - i % 3].arrivalNs + (i % 3 == 0 ? 0 : 1'000'000);
    }
    EXPECT_FALSE(streamProblems(analyseStream(bursts, e), e).empty());
}

TEST(StreamReport, ClickLatencyIsTheFirstLoudDatagramAfterTheClick)
{
    std::vector<Datagram> datagrams = stream({.amplitude = 0.0});
    // A click lands in the datagram that arrives 25 ms after it; the datagram before the
    // click's window is loud too and must not be taken for it.
    datagrams[100].bytes[500] = 0x70;
    // Byte 500 is an even distance past the header and so the high byte of a sample: 0x7000 is
    // 28672, well over the limit of 8192.
    datagrams[150].bytes[500] = 0x70;
    const std::int64_t click = datagrams[150].arrivalNs - 25'000'000;
    // The second click has nothing but silence in its window and must be left out, not reported as
    // 0 or as the end of the window.
    const auto latencies =
        clickLatenciesMs(datagrams, {click, startNs + 2'000'000'000}, 0.25, 10.0, 400.0);
    // Asserted, since the next line reads the first element.
    ASSERT_EQ(latencies.size(), 1U);
    EXPECT_NEAR(latencies[0], 25.0, 1e-6);
}

// A witness's recording of the microphone: one graph cycle of silence (256 samples) wherever
// it falls, a block edge among the places, must show in the overlapping blocks, or a break in
// the tone is blamed on the stream that only carried it.
TEST(ToneBlocks, OverlappingBlocksSeeACycleOfSilenceWhereverItFalls)
{
    std::vector<double> clean;
    for (int n = 0; n < 96000; ++n) {
        clean.push_back(0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * n / 48000.0));
    }
    auto weakest = [](const std::vector<double>& samples) {
        double lowest = 1.0;
        for (const ToneBlock& block : toneBlocks(samples, 440.0, 0.025)) {
            lowest = std::min(lowest, block.fraction);
        }
        return lowest;
    };
    EXPECT_GT(weakest(clean), 0.99);
    // At the edge of a 100 ms block from the start, just inside it, and in its middle.
    for (const int at : {21600, 21500, 24000, 23900}) {
        std::vector<double> broken(clean.begin(), clean.begin() + at);
        broken.insert(broken.end(), 256, 0.0);
        broken.insert(broken.end(), clean.begin() + at, clean.end());
        EXPECT_LT(weakest(broken), 0.9) << "silence at sample " << at;
    }
}

TEST(RtpCapture, KeepsDatagramsAndRejectsOtherFiles)
{
    // The process id keeps test processes that run at the same time out of each other's files.
    const auto dir =
        std::filesystem::temp_directory_path() /
        ("ondrevo-capture-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // Covers an empty datagram between two filled ones, and one of the stream's real size.
    const std::vector<Datagram> original{
        {5, {1, 2, 3}}, {7, {}}, {9, std::vector<std::uint8_t>(972, 0xAB)}};
    RtpCapture::save((dir / "c").string(), original);
    const auto loaded = RtpCapture::load((dir / "c").string());
    // Stops the test on a different count, because the loop indexes both vectors. The directory
    // then stays behind, as it is removed on the last line.
    ASSERT_EQ(loaded.size(), original.size());
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        EXPECT_EQ(loaded[i].arrivalNs, original[i].arrivalNs);
        EXPECT_EQ(loaded[i].bytes, original[i].bytes);
    }

    // The unnamed stream is destroyed at the end of the statement, so the text is written and the
    // file closed before load opens it.
    std::ofstream(dir / "junk") << "not a capture";
    EXPECT_THROW(RtpCapture::load((dir / "junk").string()), std::runtime_error);
    // One byte less cuts into the last datagram; load must refuse the file rather than return a
    // shortened recording.
    std::filesystem::resize_file(dir / "c", std::filesystem::file_size(dir / "c") - 1);
    EXPECT_THROW(RtpCapture::load((dir / "c").string()), std::runtime_error);
    EXPECT_THROW(RtpCapture::load((dir / "missing").string()), std::runtime_error);
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace ondrevo::test
