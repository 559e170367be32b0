// Every packet's wait beyond its fill in a recorded stream, anchored by the clicks that the
// click injector played into the microphone while it was recorded.
//
//   wait_beyond_fill CAPTURE CLICKS [--settle-s S]
//
// Prints "name value" lines: the clicks found, the packets measured, the wait's p50, p99 and
// maximum in ms, the anchor's spread and drift, and the RTP clock's rate against the clicks' (see
// wait_beyond_fill.h).

#include "wait_beyond_fill.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

int main(int argc, char* argv[])
{
    if (argc != 3 && !(argc == 5 && std::string(argv[3]) == "--settle-s")) {
        std::fprintf(stderr, "usage: wait_beyond_fill CAPTURE CLICKS [--settle-s S]\n");
        return 64;
    }
    try {
        ondrevo::bench::WaitBeyondFill::Options options;
        if (argc == 5) {
            options.settleNs = static_cast<std::int64_t>(std::stod(argv[4]) * 1e9);
        }
        std::vector<std::int64_t> clicks;
        std::ifstream in(argv[2]);
        for (std::int64_t t = 0; in >> t;) {
            clicks.push_back(t);
        }
        const auto r = ondrevo::bench::WaitBeyondFill::measure(
            ondrevo::test::RtpCapture::load(argv[1]), clicks, options);
        std::printf("wait_clicks %zu\nwait_packets %zu\n", r.clicks, r.packets);
        if (r.clicks > 0) {
            std::printf(
                "wait_p50_ms %.3f\nwait_p99_ms %.3f\nwait_max_ms %.3f\n"
                "wait_anchor_spread_ms %.3f\nwait_anchor_drift_ms %.3f\nwait_rtp_clock_ppm %.0f\n",
                r.p50Ms, r.p99Ms, r.maxMs, r.anchorSpreadMs, r.anchorDriftMs, r.rtpClockPpm);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "wait_beyond_fill: %s\n", e.what());
        return 70;
    }
}
