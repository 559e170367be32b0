// What asking tailscaled costs, warm: one question of LocalApiTailscale (connect, GET
// /localapi/v0/status, the answer read and parsed) to a stand-in tailscaled on a unix
// socket, beside the kernel's route check that it comes before, and what it costs the
// thread that asks: askStatus() only hands the question to the client's own thread. Also the
// question to a tailscaled that takes the connection and never answers, which its bound
// ends. run.sh starts the stand-ins and names their sockets:
//
//   tailscale_status_benchmark ANSWERING_SOCKET SILENT_SOCKET [benchmark options]

#include "platform/network/kernel_tailnet.h"
#include "platform/network/local_api_tailscale.h"
#include "platform/network/tailscale_status_json.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace {

std::string answering;
std::string silent;

using Clock = std::chrono::steady_clock;

// The median and the worst of the iterations' own times, beside the mean that the library
// reports.
void reportSpread(benchmark::State& state, std::vector<double>& microseconds)
{
    if (microseconds.empty()) {
        return;
    }
    std::sort(microseconds.begin(), microseconds.end());
    state.counters["median_us"] = microseconds[microseconds.size() / 2];
    state.counters["worst_us"] = microseconds.back();
}

void question(benchmark::State& state)
{
    if (!ondrevo::LocalApiTailscale::get(answering, "/localapi/v0/status",
                                         std::chrono::milliseconds(500))) {
        state.SkipWithError("no stand-in tailscaled at the answering socket");
        return;
    }
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto body = ondrevo::LocalApiTailscale::get(answering, "/localapi/v0/status",
                                                          std::chrono::milliseconds(500));
        const auto status = body ? ondrevo::parseTailscaleStatus(*body) : std::nullopt;
        benchmark::DoNotOptimize(status);
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (!status) {
            state.SkipWithError("an answer could not be read");
            return;
        }
    }
    reportSpread(state, times);
}
BENCHMARK(question)->Unit(benchmark::kMicrosecond);

// As the window asks: from askStatus() on this thread to the answer on the client's.
void askedAndAnswered(benchmark::State& state, const std::string* socket)
{
    ondrevo::LocalApiTailscale client(*socket);
    std::vector<double> times;
    std::vector<double> asking;
    for (auto _ : state) {
        std::promise<bool> answered;
        const auto start = Clock::now();
        client.askStatus([&](const std::optional<ondrevo::TailscaleStatus>& status) {
            answered.set_value(status.has_value());
        });
        asking.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        benchmark::DoNotOptimize(answered.get_future().get());
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    reportSpread(state, times);
    std::sort(asking.begin(), asking.end());
    if (!asking.empty()) {
        state.counters["asking_worst_us"] = asking.back();
    }
}
BENCHMARK_CAPTURE(askedAndAnswered, answering, &answering)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(askedAndAnswered, silentTailscaled, &silent)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The peer: the kernel's route check, asked after tailscaled's answer.
void routeCheck(benchmark::State& state)
{
    ondrevo::KernelTailnet tailnet(5004, 5004);
    for (auto _ : state) {
        benchmark::DoNotOptimize(tailnet.reaches("100.64.0.5"));
    }
}
BENCHMARK(routeCheck)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        return 64;
    }
    answering = argv[1];
    silent = argv[2];
    argv[2] = argv[0];
    argc -= 2;
    argv += 2;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
