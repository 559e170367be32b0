// Start-up to a visible window, and memory once idle, of programs run one after another on
// the X display in $DISPLAY (a private Xvfb). A window counts as shown when the X server
// maps it: the moment it can appear on screen.
//
//   ui_startup RUNS PROGRAM... : each program is started RUNS times, in turn, after one
//   unmeasured warm-up each; prints one line per program with the medians, and the ratio of
//   each to the last program named. Then, for each other program, the shared objects it has
//   mapped at rest that the last one has not: where a difference in memory comes from.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <poll.h>
#include <set>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>
#include <xcb/xcb.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
    double milliseconds;
    long rssKib;
    long pssKib;
    std::set<std::string> objects;
};

struct Connection {
    xcb_connection_t* xcb;
    ~Connection() { xcb_disconnect(xcb); }
};

// The Rss and Pss lines of /proc/PID/smaps_rollup, in KiB.
std::pair<long, long> memoryOf(pid_t pid)
{
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    long rss = -1;
    long pss = -1;
    // The first line names the mapping range; the fields follow as "Name:  value kB".
    for (std::string line; std::getline(rollup, line);) {
        long value = 0;
        if (std::sscanf(line.c_str(), "Rss: %ld kB", &value) == 1) {
            rss = value;
        } else if (std::sscanf(line.c_str(), "Pss: %ld kB", &value) == 1) {
            pss = value;
        }
    }
    return {rss, pss};
}

// The shared objects in /proc/PID/maps (libraries and the plugins loaded so far).
std::set<std::string> objectsOf(pid_t pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> objects;
    for (std::string line; std::getline(maps, line);) {
        const auto path = line.find('/');
        if (path != std::string::npos && line.find(".so", path) != std::string::npos) {
            objects.insert(line.substr(line.find_last_of('/') + 1));
        }
    }
    return objects;
}

std::optional<Sample> launch(xcb_connection_t* xcb, const std::string& program)
{
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child < 0) {
        return std::nullopt;
    }
    if (child == 0) {
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::optional<Sample> sample;
    bool exited = false;
    const auto deadline = start + std::chrono::seconds(30);
    pollfd display{xcb_get_file_descriptor(xcb), POLLIN, 0};
    while (!sample && !exited && Clock::now() < deadline) {
        // Every top-level window of this display is a child of the root, so the first map
        // of one that a window manager would manage is the program's window.
        while (xcb_generic_event_t* event = xcb_poll_for_event(xcb)) {
            const std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event,
                                                                                   &std::free);
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                !reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect) {
                const std::chrono::duration<double, std::milli> shown = Clock::now() - start;
                sample = Sample{shown.count(), 0, 0, {}};
                break;
            }
        }
        if (!sample) {
            exited = waitpid(child, nullptr, WNOHANG) == child;
            poll(&display, 1, 20);
        }
    }
    if (sample) {
        // At rest: the first frames are drawn and the start-up work is over.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::tie(sample->rssKib, sample->pssKib) = memoryOf(child);
        sample->objects = objectsOf(child);
    }
    if (!exited) {
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
    }
    // A round trip, then drop the events of the window going away.
    std::free(xcb_get_input_focus_reply(xcb, xcb_get_input_focus(xcb), nullptr));
    while (xcb_generic_event_t* late = xcb_poll_for_event(xcb)) {
        std::free(late);
    }
    return sample;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s RUNS PROGRAM...\n", argv[0]);
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const std::vector<std::string> programs(argv + 2, argv + argc);

    Connection connection{xcb_connect(nullptr, nullptr)};
    if (xcb_connection_has_error(connection.xcb)) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection.xcb)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection.xcb, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection.xcb);

    std::vector<std::vector<double>> times(programs.size());
    std::vector<std::vector<double>> rss(programs.size());
    std::vector<std::vector<double>> pss(programs.size());
    std::vector<std::set<std::string>> objects(programs.size());
    for (int run = -1; run < runs; ++run) {
        for (std::size_t i = 0; i < programs.size(); ++i) {
            const auto sample = launch(connection.xcb, programs[i]);
            if (!sample) {
                std::fprintf(stderr, "%s showed no window\n", programs[i].c_str());
                return 1;
            }
            if (run < 0) {
                continue; // warm-up: page cache, font cache
            }
            times[i].push_back(sample->milliseconds);
            rss[i].push_back(static_cast<double>(sample->rssKib));
            pss[i].push_back(static_cast<double>(sample->pssKib));
            objects[i] = sample->objects;
        }
    }

    const std::size_t base = programs.size() - 1;
    std::printf("%-28s %12s %10s %10s %14s %12s\n", "program", "to window ms", "RSS MiB", "PSS MiB",
                "time ratio", "RSS ratio");
    for (std::size_t i = 0; i < programs.size(); ++i) {
        const std::string name = programs[i].substr(programs[i].find_last_of('/') + 1);
        std::printf("%-28s %12.1f %10.1f %10.1f %14.2f %12.2f\n", name.c_str(), median(times[i]),
                    median(rss[i]) / 1024, median(pss[i]) / 1024,
                    median(times[i]) / median(times[base]), median(rss[i]) / median(rss[base]));
    }
    std::printf("medians of %d runs each, after one warm-up\n", runs);
    for (std::size_t i = 0; i < base; ++i) {
        std::string extra;
        for (const auto& object : objects[i]) {
            if (!objects[base].count(object)) {
                extra += " " + object;
            }
        }
        std::printf("mapped at rest by %s, not by %s:%s\n",
                    programs[i].substr(programs[i].find_last_of('/') + 1).c_str(),
                    programs[base].substr(programs[base].find_last_of('/') + 1).c_str(),
                    extra.empty() ? " none" : extra.c_str());
    }
    return 0;
}
