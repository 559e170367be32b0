// The receiving end of the microphone stream in tests and benchmarks. It runs inside the
// test's network namespace and records what arrives on a UDP port; judging the recording
// is a separate command, run afterwards, outside the namespace.
//
//   rtp_receiver record --port P --out FILE [--seconds S] [--ready FILE]
//   rtp_receiver check FILE [--started-at NS] [--stopped-at NS] [--tone HZ (0: any)]
//                      [--tone-until NS] [--held FILE]
//                      [--from-start 0|1] [--max-interval-p99-ms MS] [--max-gap-ms MS]
//                      [--refused-before N] [--min-rate PER_SECOND] [--max-rate PER_SECOND]
//   rtp_receiver report FILE
//   rtp_receiver latency FILE CLICKS
//   rtp_receiver tone WAV --started-at NS [--tone HZ] [--from NS] [--to NS]
//                      how a recording of the microphone itself (16-bit mono 48 kHz WAV,
//                      begun at NS) carries the tone between two times: a witness that
//                      tells a break in the tone from a break in the stream
//   rtp_receiver settle FILE --stall-start NS --stall-end NS [--within-ms MS]
//                       [--settle-ms MS] [--level-step-ms MS]
//
// settle judges how the delay came back after a stall (see delay_settling.h): back within
// --within-ms (0.5), and of what its level wandered by in the second before, of the level the
// stall came upon, no later than --settle-ms (1000) after the stall's end. With
// --level-step-ms (a graph's cycle, whose audio a graph drops whole and RTP timestamps do not
// count) the level is back as well at whole cycles above it.
//
// --held reads cpu_witness's report: the spans in which the machine held a CPU, whose late
// datagrams the interval p99 leaves out.
//
// Times are nanoseconds of the monotonic clock that all processes on the machine share.

#include "delay_settling.h"
#include "rtp_capture.h"
#include "stream_report.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

using ondrevo::test::Datagram;
using ondrevo::test::RtpCapture;

namespace {

std::atomic<bool> stopRequested{false};

void requestStop(int)
{
    stopRequested = true;
}

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t nanoseconds(const timespec& t)
{
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// One datagram into buffer, and when the kernel took it in: the recording judges the
// sender's spacing, which must not take in how late this process got the CPU to read it.
// The kernel stamps it on the real-time clock; it is moved to the monotonic one by their
// difference now. Without a stamp, the time of reading.
ssize_t receive(int fd, std::vector<std::uint8_t>& buffer, std::int64_t& arrivalNs)
{
    iovec data{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd, &message, 0);
    arrivalNs = nowNs();
    if (n < 0) {
        return n;
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec stamp{};
            std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            timespec real{};
            clock_gettime(CLOCK_REALTIME, &real);
            arrivalNs -= nanoseconds(real) - nanoseconds(stamp);
        }
    }
    return n;
}

// "--name value" pairs after the positional arguments.
std::string option(const std::vector<std::string>& args, const std::string& name,
                   const std::string& fallback = {})
{
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == name) {
            return args[i + 1];
        }
    }
    return fallback;
}

int record(const std::vector<std::string>& args)
{
    const int port = std::stoi(option(args, "--port", "5004"));
    const std::string out = option(args, "--out");
    const double seconds = std::stod(option(args, "--seconds", "0"));
    const std::string ready = option(args, "--ready");
    if (out.empty()) {
        throw std::runtime_error("record needs --out");
    }

    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);

    // A plain socket without SO_REUSEADDR: while it holds the port nobody else can bind it,
    // which is what a "port already taken" test needs of it.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("bind to port " + std::to_string(port) + ": " +
                                 std::strerror(errno));
    }
    // Wake up regularly to notice a stop request or the end of the recording time.
    timeval wake{0, 50'000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof wake);
    const int stamp = 1;
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &stamp, sizeof stamp);
    // Room for seconds of datagrams arriving at once: a source that hands its audio over in
    // blocks of two seconds makes the stream send 200 together, which the default buffer
    // (about 100 of them) would drop here, not at the sender. Beyond the system's limit
    // where the namespace's root may (FORCE), within it otherwise.
    const int room = 8 << 20;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    }

    if (!ready.empty()) {
        std::ofstream(ready) << nowNs() << '\n'; // when it began to listen
    }

    std::vector<Datagram> datagrams;
    datagrams.reserve(8192);
    std::vector<std::uint8_t> buffer(65536);
    const std::int64_t deadline =
        seconds > 0 ? nowNs() + static_cast<std::int64_t>(seconds * 1e9) : 0;
    while (!stopRequested && (deadline == 0 || nowNs() < deadline)) {
        std::int64_t arrival = 0;
        const ssize_t n = receive(fd, buffer, arrival);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                continue;
            }
            throw std::runtime_error(std::string("recv: ") + std::strerror(errno));
        }
        datagrams.push_back(Datagram{arrival, {buffer.begin(), buffer.begin() + n}});
    }
    close(fd);
    RtpCapture::save(out, datagrams);
    return 0;
}

ondrevo::test::StreamExpectations expectations(const std::vector<std::string>& args)
{
    ondrevo::test::StreamExpectations e;
    e.startedAtNs = std::stoll(option(args, "--started-at", "0"));
    e.stoppedAtNs = std::stoll(option(args, "--stopped-at", "0"));
    e.toneUntilNs = std::stoll(option(args, "--tone-until", "0"));
    e.toneHz = std::stod(option(args, "--tone", "440"));
    e.fromStart = option(args, "--from-start", "1") != "0";
    e.maxIntervalP99Ms = std::stod(option(args, "--max-interval-p99-ms", "0"));
    e.maxGapMs = std::stod(option(args, "--max-gap-ms", "0"));
    e.minRate = std::stod(option(args, "--min-rate", "90"));
    e.maxRate = std::stod(option(args, "--max-rate", "110"));
    e.refusedBefore = std::stoll(option(args, "--refused-before", "-1"));
    const std::string held = option(args, "--held", "");
    if (!held.empty()) {
        std::ifstream in(held);
        std::string word;
        int cpu = 0;
        ondrevo::test::StreamExpectations::HeldSpan span;
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            if (fields >> word >> cpu >> span.fromNs >> span.toNs && word == "held") {
                e.heldSpans.push_back(span);
            }
        }
    }
    return e;
}

int check(const std::vector<std::string>& args)
{
    const auto e = expectations(args);
    const auto report = ondrevo::test::analyseStream(RtpCapture::load(args.at(1)), e);
    std::cout << ondrevo::test::describe(report);
    const auto problems = ondrevo::test::streamProblems(report, e);
    for (const auto& problem : problems) {
        std::cout << "PROBLEM " << problem << '\n';
    }
    return problems.empty() ? 0 : 1;
}

int report(const std::vector<std::string>& args)
{
    std::cout << ondrevo::test::describe(
        ondrevo::test::analyseStream(RtpCapture::load(args.at(1)), expectations(args)));
    return 0;
}

int latency(const std::vector<std::string>& args)
{
    std::vector<std::int64_t> clicks;
    std::ifstream in(args.at(2));
    for (std::int64_t t = 0; in >> t;) {
        clicks.push_back(t);
    }
    auto latencies =
        ondrevo::test::clickLatenciesMs(RtpCapture::load(args.at(1)), clicks, 0.25, 50.0, 400.0);
    std::sort(latencies.begin(), latencies.end());
    std::cout << "clicks " << clicks.size() << "\nfound " << latencies.size() << '\n';
    if (!latencies.empty()) {
        std::printf("latency_min_ms %.3f\nlatency_p50_ms %.3f\nlatency_max_ms %.3f\n",
                    latencies.front(), latencies[latencies.size() / 2], latencies.back());
    }
    return 0;
}

// The samples of a 16-bit mono WAV file, to its end whatever its header says: a recorder
// that was stopped never wrote the data's final size.
std::vector<double> wavSamples(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    const std::string bytes = content.str();
    const auto data = bytes.find("data");
    if (bytes.compare(0, 4, "RIFF") != 0 || data == std::string::npos) {
        throw std::runtime_error(path + " is not a WAV file");
    }
    std::vector<double> samples;
    for (std::size_t i = data + 8; i + 1 < bytes.size(); i += 2) {
        const auto value = static_cast<std::int16_t>(
            static_cast<std::uint8_t>(bytes[i]) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8));
        samples.push_back(static_cast<double>(value) / 32768.0);
    }
    return samples;
}

int tone(const std::vector<std::string>& args)
{
    const std::vector<double> samples = wavSamples(args.at(1));
    const std::int64_t started = std::stoll(option(args, "--started-at", "0"));
    const std::int64_t from = std::stoll(option(args, "--from", "0"));
    const std::int64_t to = std::stoll(option(args, "--to", "0"));
    double minimum = 1.0;
    std::int64_t minimumAt = 0;
    std::size_t judged = 0;
    // A block every 25 ms: a witness must see every break the stream's own blocks can.
    for (const auto& block :
         ondrevo::test::toneBlocks(samples, std::stod(option(args, "--tone", "440")), 0.025)) {
        const auto at = started + static_cast<std::int64_t>(block.atSeconds * 1e9);
        if (at < from || (to != 0 && at + 100'000'000 > to)) {
            continue;
        }
        ++judged;
        if (block.fraction < minimum) {
            minimum = block.fraction;
            minimumAt = at;
        }
    }
    std::printf("witness_seconds %.3f\nwitness_blocks %zu\nwitness_min_tone_fraction %.4f\n"
                "witness_min_tone_at_ns %lld\n",
                static_cast<double>(samples.size()) / 48000.0, judged, judged > 0 ? minimum : 0.0,
                static_cast<long long>(minimumAt));
    return 0;
}

int settle(const std::vector<std::string>& args)
{
    const double within = std::stod(option(args, "--within-ms", "0.5"));
    const double bound = std::stod(option(args, "--settle-ms", "1000"));
    const double step = std::stod(option(args, "--level-step-ms", "0"));
    const auto s = ondrevo::test::analyseSettling(
        RtpCapture::load(args.at(1)), std::stoll(option(args, "--stall-start", "0")),
        std::stoll(option(args, "--stall-end", "0")), within, 200, step);
    std::printf("settle_datagrams %zu\nlevel_before_ms %.3f\nlevel_back_ms %.3f\n"
                "level_shift_ms %.3f\nlevel_steps %ld\nwander_before_ms %.3f\n"
                "peak_above_before_ms %.3f\nsettled_after_ms %.0f\nlevel_later_shift_ms %.3f\n",
                s.datagrams, s.levelBeforeMs, s.levelBackMs, s.levelBackMs - s.levelBeforeMs,
                s.steps, s.wanderMs, s.peakMs, s.settledAfterMs, s.levelLaterMs - s.levelBeforeMs);
    if (s.settledAfterMs < 0 || s.settledAfterMs > bound) {
        std::printf("PROBLEM the delay was not back within %.1f ms (and its wander, %.2f ms) of "
                    "the level the stall came upon %.0f ms after the stall\n",
                    within, s.wanderMs, bound);
        std::printf("levels_from_before_ms");
        for (const auto& point : s.trace) {
            std::printf(" %+.1f:%+.2f", point.atSeconds, point.shiftMs);
        }
        std::printf("\n");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        const std::string command = args.empty() ? "" : args[0];
        if (command == "record") {
            return record(args);
        }
        if (command == "check" && args.size() >= 2) {
            return check(args);
        }
        if (command == "report" && args.size() >= 2) {
            return report(args);
        }
        if (command == "latency" && args.size() >= 3) {
            return latency(args);
        }
        if (command == "tone" && args.size() >= 2) {
            return tone(args);
        }
        if (command == "settle" && args.size() >= 2) {
            return settle(args);
        }
        std::cerr << "usage: rtp_receiver record|check|report|latency|tone|settle ...\n";
        return 64;
    } catch (const std::exception& e) {
        std::cerr << "rtp_receiver: " << e.what() << '\n';
        return 70;
    }
}
