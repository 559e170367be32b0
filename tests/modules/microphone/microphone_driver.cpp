// Runs one real microphone stream the way the application does: a Qt event loop on the main
// thread, makeSystemMicrophone(), start, some seconds of streaming, stop. It reports what
// happened as lines on standard output, each event with the monotonic time at which it
// happened, so that a receiver's recording can be held against them:
//
//   starting NS          just before start
//   started NS           start returned
//   threw NS             start threw, followed by:
//   error TEXT           what it threw (exit status 2)
//   capture_threads N    how many threads of the audio capture are left after the throw
//   failure NS TEXT      onFailure was called
//   stopped NS           stop returned
//   held FROM TO         the stream's work thread was held from FROM to TO (--hold-at)
//
//   microphone_driver --host H [--seconds S] [--linger S] [--until-failure]
//                     [--hold-at S --hold-ms MS]
//   microphone_driver --host H --cycles N
//
// With --cycles, N streams are started and stopped one after the other, each a new
// Microphone as the controller makes them; what the process holds is reported after the
// first half of them (once every cache is warm) and after the last:
//
//   held CYCLE FDS THREADS RSS_KIB ALLOCATED_KIB
//                                     open descriptors, threads, resident memory, and what
//                                     the program's allocations hold
//   sanitized 0|1                     built with AddressSanitizer (which keeps freed
//                                     memory in quarantine, so RSS does not settle)
//
// --hold-at holds the stream's work thread S seconds after start for MS milliseconds, as a
// machine that does not schedule it would: a signal sent to that thread alone sleeps in its
// handler.
//
// --linger keeps the process and its event loop alive after stop, so that anything the
// stream wrongly sent afterwards would still reach the receiver. With --until-failure the
// stream runs until onFailure is called (exit 0) or --seconds pass (exit 4).

#include "modules/microphone/system_microphone.h"
#include "platform/error.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <memory>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

long long nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void report(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Threads of the audio capture: its mainloop ("Ondrevo.capture") and PipeWire's data thread;
// a start that gave up must leave none behind.
int captureThreads()
{
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        count += name.starts_with("Ondrevo.capture") || name.starts_with("data-loop") ? 1 : 0;
    }
    return count;
}

// The hold, in the work thread's signal handler: only what is safe there.
std::atomic<long> holdNs{0};
std::atomic<long long> heldFromNs{0};
std::atomic<long long> heldToNs{0};

long long monotonicNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void holdThread(int)
{
    heldFromNs = monotonicNs();
    const long ns = holdNs;
    timespec rest{ns / 1'000'000'000, ns % 1'000'000'000};
    while (nanosleep(&rest, &rest) != 0) {
    }
    heldToNs = monotonicNs();
}

// The stream's work thread, by the name its queue gives it (cut to the kernel's 15 bytes).
pid_t workThread()
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.starts_with("Ondrevo.microph")) {
            return static_cast<pid_t>(std::stol(task.path().filename().string()));
        }
    }
    return -1;
}

long countEntries(const char* directory)
{
    const auto entries = std::filesystem::directory_iterator(directory);
    return std::distance(std::filesystem::begin(entries), std::filesystem::end(entries));
}

long residentKib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// What the program's allocations hold, in KiB: unlike resident memory, it does not move with
// how the allocator's free space happens to lie, which a busy machine reorders.
long allocatedKib()
{
    return static_cast<long>(mallinfo2().uordblks / 1024);
}

constexpr bool sanitized()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// Start and stop, again and again; a stream that fails to start ends the run (exit 2).
int cycle(const std::string& host, int cycles)
{
    report(std::string("sanitized ") + (sanitized() ? "1" : "0"));
    long earlyThreads = -1;
    for (int done = 1; done <= cycles; ++done) {
        auto microphone = ondrevo::makeSystemMicrophone();
        try {
            microphone->start(host, [](const std::string&) {});
        } catch (const std::exception& e) {
            report(std::string("error ") + e.what());
            return 2;
        }
        microphone->stop();
        microphone.reset();
        // Whatever the stream left for the main thread (a failure notice) is delivered.
        QCoreApplication::processEvents();
        if (done == std::max(1, cycles / 2) || done == cycles) {
            // A stream's threads are joined when it goes, but the kernel may list one a moment
            // longer while it exits: the last count waits, bounded, for the first one's.
            long threads = countEntries("/proc/self/task");
            for (int tries = 0; earlyThreads >= 0 && threads > earlyThreads && tries < 200;
                 ++tries) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                threads = countEntries("/proc/self/task");
            }
            earlyThreads = threads;
            report("held " + std::to_string(done) + " " +
                   std::to_string(countEntries("/proc/self/fd")) + " " + std::to_string(threads) +
                   " " + std::to_string(residentKib()) + " " + std::to_string(allocatedKib()));
        }
    }
    return 0;
}

std::string option(const std::vector<std::string>& args, const std::string& name,
                   const std::string& fallback)
{
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == name) {
            return args[i + 1];
        }
    }
    return fallback;
}

} // namespace

int main(int argc, char* argv[])
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string host = option(args, "--host", "");
    const auto seconds = std::stod(option(args, "--seconds", "3"));
    const auto linger = std::stod(option(args, "--linger", "0"));
    const auto holdAt = std::stod(option(args, "--hold-at", "-1"));
    holdNs = std::stol(option(args, "--hold-ms", "300")) * 1'000'000;
    bool untilFailure = false;
    for (const auto& a : args) {
        untilFailure = untilFailure || a == "--until-failure";
    }
    if (host.empty()) {
        std::fprintf(stderr, "usage: microphone_driver --host H [--seconds S] [--linger S] "
                             "[--until-failure]\n");
        return 64;
    }

    QCoreApplication app(argc, argv);
    if (const auto cycles = std::stoi(option(args, "--cycles", "0")); cycles > 0) {
        return cycle(host, cycles);
    }
    std::unique_ptr<ondrevo::Microphone> microphone = ondrevo::makeSystemMicrophone();
    int status = 0;
    bool stopped = false;

    auto finish = [&](int exitStatus) {
        if (!stopped) {
            stopped = true;
            // A graph cycle that stop() cuts short is not one the stream missed.
            report("stopping " + std::to_string(nowNs()));
            microphone->stop();
            report("stopped " + std::to_string(nowNs()));
            status = exitStatus;
            QTimer::singleShot(static_cast<int>(linger * 1000), &app, &QCoreApplication::quit);
        }
    };

    report("starting " + std::to_string(nowNs()));
    try {
        microphone->start(host, [&](const std::string& description) {
            report("failure " + std::to_string(nowNs()) + " " + description);
            // The controller stops the stream when told of a failure; so does this driver.
            finish(untilFailure ? 0 : 3);
        });
    } catch (const std::exception& e) {
        report("threw " + std::to_string(nowNs()));
        report(std::string("error ") + e.what());
        report("capture_threads " + std::to_string(captureThreads()));
        return 2;
    }
    report("started " + std::to_string(nowNs()));

    if (holdAt >= 0) {
        std::signal(SIGUSR1, holdThread);
        QTimer::singleShot(static_cast<int>(holdAt * 1000), &app, [&] {
            const pid_t thread = workThread();
            if (thread < 0 || syscall(SYS_tgkill, getpid(), thread, SIGUSR1) != 0) {
                report("error no work thread to hold");
                finish(5);
                return;
            }
            // Reported once the hold is over, from the main thread.
            QTimer::singleShot(static_cast<int>(holdNs / 1'000'000) + 200, &app, [] {
                report("held " + std::to_string(heldFromNs) + " " + std::to_string(heldToNs));
            });
        });
    }

    QTimer::singleShot(static_cast<int>(seconds * 1000), &app,
                       [&] { finish(untilFailure ? 4 : 0); });
    app.exec();
    return status;
}
