// What the tailnet check costs, warm: the three rtnetlink questions of KernelTailnet (the
// route to the host, its interface's kind, its addresses) beside the kernel's other way of
// telling the route's interface, a connected UDP socket and its local address. run.sh runs
// it in a namespace where the tailnet reaches one host and the LAN's default route another.

#include "platform/network/kernel_tailnet.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char* const through = "100.64.0.5"; // by the tailnet stand-in
const char* const outside = "100.70.0.9"; // by the default route

void tailnetCheck(benchmark::State& state, const char* host, bool expected)
{
    ondrevo::KernelTailnet tailnet(5004, 5004);
    if (tailnet.reaches(host) != expected) {
        state.SkipWithError("the namespace is not set up as run.sh sets it up");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(tailnet.reaches(host));
    }
}
BENCHMARK_CAPTURE(tailnetCheck, throughTheTailnet, through, true);
BENCHMARK_CAPTURE(tailnetCheck, byTheDefaultRoute, outside, false);

// The peer: what a connected UDP socket tells of the route (its local address), without
// the interface's kind.
void connectedSocket(benchmark::State& state, const char* host)
{
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(5004);
    ::inet_pton(AF_INET, host, &remote.sin_addr);
    for (auto _ : state) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
        benchmark::DoNotOptimize(local.sin_addr.s_addr);
        ::close(fd);
    }
}
BENCHMARK_CAPTURE(connectedSocket, throughTheTailnet, through);

} // namespace

BENCHMARK_MAIN();
