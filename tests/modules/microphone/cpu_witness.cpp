// Tells when the machine itself held a CPU: one thread pinned to each CPU this process may
// run on, at a real-time priority above the stream's, waking every millisecond. Nothing of the
// stream can preempt such a thread, so a wake-up of it that came late is a CPU that ran none of
// the test's threads at all: the kernel's own work, or, on a virtual machine, its host running
// something else on that CPU (which the guest cannot see but as lost time).
//
//   cpu_witness --seconds S --priority P
//
// prints, after S seconds (or at SIGTERM):
//
//   witness PRIORITY CPUS   the priority its threads ran at, and on how many CPUs
//   held CPU FROM_NS TO_NS  each span longer than 2 ms (twice the period) between two wake-ups
//                           of the thread on CPU, the first 100 on each
//   longest CPU MS          the longest such span on each CPU
//   watched FROM_NS TO_NS   when it began and ended
//
// Times are CLOCK_MONOTONIC in nanoseconds, the clock of the graph's profiler and of the
// stream. Exit status 3 when it cannot run at P: a witness at the stream's priority or below
// is delayed by the stream's own threads, and could not tell the machine from them.

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> stopping{false};

void onTerm(int)
{
    stopping.store(true);
}

std::int64_t nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

constexpr std::int64_t periodNs = 1'000'000;
constexpr std::int64_t overNs = 2 * periodNs;
constexpr std::size_t keptSpans = 100;

struct Span {
    std::int64_t from;
    std::int64_t to;
};

struct Watch {
    std::size_t cpu = 0;
    bool ran = false;
    std::int64_t longestNs = 0;
    std::vector<Span> held;
};

void watchCpu(Watch& watch, int priority, std::int64_t untilNs)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(watch.cpu, &set);
    sched_param param{};
    param.sched_priority = priority;
    if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0 ||
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) {
        return;
    }
    watch.ran = true;
    std::int64_t last = nowNs();
    std::int64_t next = last;
    while (!stopping.load(std::memory_order_relaxed) && last < untilNs) {
        next += periodNs;
        // A wake-up that came late is not made up for: the next one is a period after it.
        if (next < last) {
            next = last + periodNs;
        }
        timespec at{static_cast<time_t>(next / 1'000'000'000),
                    static_cast<long>(next % 1'000'000'000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
        const std::int64_t now = nowNs();
        const std::int64_t span = now - last;
        if (span > watch.longestNs) {
            watch.longestNs = span;
        }
        if (span > overNs && watch.held.size() < keptSpans) {
            watch.held.push_back({last, now});
        }
        last = now;
    }
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 3;
    int priority = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--seconds") {
            seconds = std::atof(argv[i + 1]);
        } else if (option == "--priority") {
            priority = std::atoi(argv[i + 1]);
        } else {
            std::fprintf(stderr, "usage: cpu_witness --seconds S --priority P\n");
            return 2;
        }
    }
    std::signal(SIGTERM, onTerm);

    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<Watch> watches;
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            watches.emplace_back();
            watches.back().cpu = cpu;
            watches.back().held.reserve(keptSpans);
        }
    }

    const std::int64_t from = nowNs();
    const std::int64_t until = from + static_cast<std::int64_t>(seconds * 1e9);
    {
        std::vector<std::jthread> threads;
        for (auto& watch : watches) {
            threads.emplace_back([&watch, priority, until] { watchCpu(watch, priority, until); });
        }
    }
    const std::int64_t to = nowNs();

    for (const auto& watch : watches) {
        if (!watch.ran) {
            std::printf("witness none %zu\n", watches.size());
            return 3;
        }
    }
    std::printf("witness %d %zu\n", priority, watches.size());
    for (const auto& watch : watches) {
        for (const auto& span : watch.held) {
            std::printf("held %zu %lld %lld\n", watch.cpu, static_cast<long long>(span.from),
                        static_cast<long long>(span.to));
        }
    }
    for (const auto& watch : watches) {
        std::printf("longest %zu %.2f\n", watch.cpu, static_cast<double>(watch.longestNs) / 1e6);
    }
    std::printf("watched %lld %lld\n", static_cast<long long>(from), static_cast<long long>(to));
    return 0;
}
