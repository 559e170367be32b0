// Counts the xruns of one node of a PipeWire graph, from the daemon's profiler (module-profiler,
// which the daemon's own configuration loads): for every graph cycle that ran the node, whether
// the node had finished its work when the cycle was reported. A node that had not, missed the
// cycle: the graph's xrun, which for a capture stream is a cycle of audio lost.
//
//   xrun_counter --node NAME --seconds S
//
// prints, after S seconds:
//
//   cycles N        cycles that ran the node
//   xruns N         of them, those it had not finished (or, where the daemon counts them
//                   itself, the rise of its own count, if that is higher)
//   graph_xruns N   the rise of the driver's count of xruns of the whole graph meanwhile
//   node NAME CYCLES XRUNS LAST_NS
//                   the same for every node the graph ran (to tell whose xrun broke a
//                   recording), with the graph's time of the last cycle that ran it
//   driver NAME CYCLES LAST_NS
//                   each node that drove those cycles, how many, and its last
//   late NS         the graph's time of each cycle that NAME missed (the first 100), so that
//                   a break in a recording can be matched with the cycle the graph dropped
//   watched FROM_NS TO_NS
//                   when the count began and ended
//
// Times are CLOCK_MONOTONIC in nanoseconds, the graph's clock and the stream's. A stream that
// stops delivering is told apart by them: a driver whose last cycle came long before the end
// stopped the whole graph; a driver that ran on while the stream's node was no longer run,
// or never finished, is the stream's node stopping.
//
// Exit status 2 when no profiler answers.

// libpipewire's own header first: the profiler's extension header uses what it defines
// without including it (1.4), and errno's names.
// clang-format off
#include <cerrno>
#include <pipewire/pipewire.h>
// clang-format on

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <pipewire/extensions/profiler.h>
#include <pipewire/impl.h>
#include <spa/param/profiler.h>
#include <spa/pod/iter.h>
#include <spa/pod/parser.h>
#include <string>
#include <vector>

namespace {

// The follower's state when its cycle completed (PW_NODE_ACTIVATION_FINISHED).
constexpr int finished = 3;

struct Seen {
    long cycles = 0;
    long xruns = 0;
    std::int64_t lastNs = 0;
};

struct Counter {
    std::string node;
    pw_main_loop* loop = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_proxy* profiler = nullptr;
    spa_hook registryListener{};
    spa_hook profilerListener{};
    long cycles = 0;
    long unfinished = 0;
    long firstOwnCount = -1;
    long lastOwnCount = -1;
    long firstGraphCount = -1;
    long lastGraphCount = -1;
    // The graph's time of the cycle being read.
    std::int64_t cycleNs = 0;
    std::map<std::string, Seen> nodes;
    std::map<std::string, Seen> drivers;
    std::vector<std::int64_t> lateNs;
};

std::int64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void follower(Counter& counter, const spa_pod* pod)
{
    spa_pod_parser parser;
    spa_pod_parser_pod(&parser, pod);
    int32_t id = 0, status = 0, xruns = -1;
    const char* name = nullptr;
    int64_t previous = 0, signal = 0, awake = 0, finish = 0;
    spa_fraction latency{};
    if (spa_pod_parser_get_struct(&parser, SPA_POD_Int(&id), SPA_POD_String(&name),
                                  SPA_POD_Long(&previous), SPA_POD_Long(&signal),
                                  SPA_POD_Long(&awake), SPA_POD_Long(&finish), SPA_POD_Int(&status),
                                  SPA_POD_Fraction(&latency), SPA_POD_OPT_Int(&xruns)) < 0 ||
        name == nullptr) {
        return;
    }
    const bool missed = status != finished || finish < signal;
    auto& seen = counter.nodes[name];
    ++seen.cycles;
    seen.xruns += missed ? 1 : 0;
    seen.lastNs = counter.cycleNs;
    if (counter.node != name) {
        return;
    }
    ++counter.cycles;
    if (missed) {
        ++counter.unfinished;
        // Bounded: a node that stopped misses every cycle, and its count says so.
        if (counter.lateNs.size() < 100) {
            counter.lateNs.push_back(counter.cycleNs);
        }
    }
    if (xruns >= 0) {
        if (counter.firstOwnCount < 0) {
            counter.firstOwnCount = xruns;
        }
        counter.lastOwnCount = xruns;
    }
}

void info(Counter& counter, const spa_pod* pod)
{
    spa_pod_parser parser;
    spa_pod_parser_pod(&parser, pod);
    int64_t count = 0;
    float fast = 0, medium = 0, slow = 0;
    int32_t xruns = 0;
    if (spa_pod_parser_get_struct(&parser, SPA_POD_Long(&count), SPA_POD_Float(&fast),
                                  SPA_POD_Float(&medium), SPA_POD_Float(&slow),
                                  SPA_POD_Int(&xruns)) < 0) {
        return;
    }
    if (counter.firstGraphCount < 0) {
        counter.firstGraphCount = xruns;
    }
    counter.lastGraphCount = xruns;
}

// The driver's part of a cycle, whose time stamps the followers' parts: when the driver
// signalled the cycle, which the graph itself notes (a driver's own clock may not say: the
// test tone's leaves its time at 0).
void driver(Counter& counter, const spa_pod* pod)
{
    spa_pod_parser parser;
    spa_pod_parser_pod(&parser, pod);
    int32_t id = 0;
    const char* name = nullptr;
    int64_t previous = 0, signal = 0;
    if (spa_pod_parser_get_struct(&parser, SPA_POD_Int(&id), SPA_POD_String(&name),
                                  SPA_POD_Long(&previous), SPA_POD_Long(&signal)) < 0 ||
        name == nullptr) {
        return;
    }
    if (signal > 0) {
        counter.cycleNs = signal;
    }
    auto& seen = counter.drivers[name];
    ++seen.cycles;
    seen.lastNs = counter.cycleNs;
}

void profile(void* data, const spa_pod* pod)
{
    auto& counter = *static_cast<Counter*>(data);
    // SPA_POD_STRUCT_FOREACH, written out: its C cast does not compile as C++.
    const auto* body = static_cast<const std::uint8_t*>(SPA_POD_BODY_CONST(pod));
    const std::uint32_t size = SPA_POD_BODY_SIZE(pod);
    for (std::uint32_t offset = 0; offset + sizeof(spa_pod) <= size;) {
        const auto* object = reinterpret_cast<const spa_pod*>(body + offset);
        offset += SPA_ROUND_UP_N(SPA_POD_SIZE(object), 8);
        if (offset > size) {
            break;
        }
        if (!spa_pod_is_object_type(object, SPA_TYPE_OBJECT_Profiler)) {
            continue;
        }
        const spa_pod_prop* prop = nullptr;
        // The driver's part first, for the cycle's time.
        counter.cycleNs = monotonicNs();
        SPA_POD_OBJECT_FOREACH(reinterpret_cast<const spa_pod_object*>(object), prop)
        {
            if (prop->key == SPA_PROFILER_driverBlock) {
                driver(counter, &prop->value);
            }
        }
        SPA_POD_OBJECT_FOREACH(reinterpret_cast<const spa_pod_object*>(object), prop)
        {
            if (prop->key == SPA_PROFILER_followerBlock) {
                follower(counter, &prop->value);
            } else if (prop->key == SPA_PROFILER_info) {
                info(counter, &prop->value);
            }
        }
    }
}

const pw_profiler_events profilerEvents = {PW_VERSION_PROFILER_EVENTS, profile};

void global(void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict*)
{
    auto& counter = *static_cast<Counter*>(data);
    if (counter.profiler != nullptr || std::strcmp(type, PW_TYPE_INTERFACE_Profiler) != 0) {
        return;
    }
    counter.profiler = static_cast<pw_proxy*>(
        pw_registry_bind(counter.registry, id, PW_TYPE_INTERFACE_Profiler, PW_VERSION_PROFILER, 0));
    if (counter.profiler != nullptr) {
        pw_profiler_add_listener(reinterpret_cast<pw_profiler*>(counter.profiler),
                                 &counter.profilerListener, &profilerEvents, &counter);
    }
}

pw_registry_events registryEvents()
{
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = global;
    return events;
}

void quit(void* data, uint64_t)
{
    pw_main_loop_quit(static_cast<Counter*>(data)->loop);
}

} // namespace

int main(int argc, char** argv)
{
    Counter counter;
    double seconds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--node") == 0) {
            counter.node = argv[i + 1];
        } else if (std::strcmp(argv[i], "--seconds") == 0) {
            seconds = std::atof(argv[i + 1]);
        }
    }
    pw_init(&argc, &argv);
    counter.loop = pw_main_loop_new(nullptr);
    pw_context* context = pw_context_new(pw_main_loop_get_loop(counter.loop), nullptr, 0);
    // The profiler's protocol, which the client side needs as well.
    pw_context_load_module(context, "libpipewire-module-profiler", nullptr, nullptr);
    counter.core = pw_context_connect(context, nullptr, 0);
    if (counter.core == nullptr) {
        std::fprintf(stderr, "xrun_counter: no PipeWire daemon\n");
        return 2;
    }
    counter.registry = pw_core_get_registry(counter.core, PW_VERSION_REGISTRY, 0);
    static const pw_registry_events events = registryEvents();
    pw_registry_add_listener(counter.registry, &counter.registryListener, &events, &counter);
    spa_source* timer = pw_loop_add_timer(pw_main_loop_get_loop(counter.loop), quit, &counter);
    timespec after{};
    after.tv_sec = static_cast<time_t>(seconds);
    after.tv_nsec = static_cast<long>((seconds - static_cast<double>(after.tv_sec)) * 1e9);
    pw_loop_update_timer(pw_main_loop_get_loop(counter.loop), timer, &after, nullptr, false);
    const std::int64_t from = monotonicNs();
    pw_main_loop_run(counter.loop);
    const std::int64_t to = monotonicNs();

    const long own = counter.firstOwnCount >= 0 ? counter.lastOwnCount - counter.firstOwnCount : 0;
    std::printf("cycles %ld\nxruns %ld\ngraph_xruns %ld\n", counter.cycles,
                counter.unfinished > own ? counter.unfinished : own,
                counter.firstGraphCount >= 0 ? counter.lastGraphCount - counter.firstGraphCount
                                             : 0);
    for (const auto& [name, seen] : counter.nodes) {
        std::printf("node %s %ld %ld %lld\n", name.c_str(), seen.cycles, seen.xruns,
                    static_cast<long long>(seen.lastNs));
    }
    for (const auto& [name, seen] : counter.drivers) {
        std::printf("driver %s %ld %lld\n", name.c_str(), seen.cycles,
                    static_cast<long long>(seen.lastNs));
    }
    for (const std::int64_t late : counter.lateNs) {
        std::printf("late %lld\n", static_cast<long long>(late));
    }
    std::printf("watched %lld %lld\n", static_cast<long long>(from), static_cast<long long>(to));
    const bool answered = counter.profiler != nullptr;
    if (counter.profiler != nullptr) {
        pw_proxy_destroy(counter.profiler);
    }
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(counter.registry));
    pw_core_disconnect(counter.core);
    pw_context_destroy(context);
    pw_main_loop_destroy(counter.loop);
    return answered ? 0 : 2;
}
