#include "modules/microphone/realtime_thread.h"

#include <algorithm>
#include <cstdint>
#include <gio/gio.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ondrevo {

namespace {

constexpr const char* rtkitName = "org.freedesktop.RealtimeKit1";
constexpr const char* rtkitPath = "/org/freedesktop/RealtimeKit1";
// Each answer the bus gives; RTKit answers in milliseconds, and start() waits for this.
constexpr int answerMs = 500;

// What RTKit grants by default, and what bounds a real-time thread of this process caught in
// a loop: past it the kernel stops the thread rather than letting it hold a CPU.
constexpr rlim_t cpuBoundUs = 200'000;

// Lowers RLIMIT_RTTIME to `bound` where it is higher (unlimited, as it usually is).
bool boundRealtimeCpu(rlim_t bound)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0) {
        return false;
    }
    limit.rlim_cur = std::min(limit.rlim_cur, bound);
    limit.rlim_max = std::min(limit.rlim_max, bound);
    return setrlimit(RLIMIT_RTTIME, &limit) == 0;
}

bool bySchedulerItself(int priority)
{
    if (!boundRealtimeCpu(cpuBoundUs)) {
        return false;
    }
    sched_param param{};
    param.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

// One property of RTKit's, as a 64-bit integer; nothing when the bus does not answer.
bool rtkitProperty(GDBusConnection* bus, const char* name, std::int64_t& value)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, rtkitName, rtkitPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", rtkitName, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        answerMs, nullptr, &error);
    if (reply == nullptr) {
        g_clear_error(&error);
        return false;
    }
    GVariant* inner = nullptr;
    g_variant_get(reply, "(v)", &inner);
    bool known = true;
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_INT32)) {
        value = g_variant_get_int32(inner);
    } else if (g_variant_is_of_type(inner, G_VARIANT_TYPE_INT64)) {
        value = g_variant_get_int64(inner);
    } else {
        known = false;
    }
    g_variant_unref(inner);
    g_variant_unref(reply);
    return known;
}

bool byRtkit(int priority)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    bool granted = false;
    std::int64_t most = 0;
    std::int64_t rttime = 0;
    if (rtkitProperty(bus, "MaxRealtimePriority", most) && most >= 1 &&
        rtkitProperty(bus, "RTTimeUSecMax", rttime) && rttime > 0) {
        // RTKit serves only a process that bounds its real-time threads' CPU time within
        // its own bound.
        if (boundRealtimeCpu(static_cast<rlim_t>(rttime))) {
            const auto thread = static_cast<std::uint64_t>(syscall(SYS_gettid));
            const auto asked = static_cast<std::uint32_t>(std::min<std::int64_t>(priority, most));
            GVariant* reply = g_dbus_connection_call_sync(
                bus, rtkitName, rtkitPath, rtkitName, "MakeThreadRealtime",
                g_variant_new("(tu)", thread, asked), nullptr, G_DBUS_CALL_FLAGS_NONE, answerMs,
                nullptr, &error);
            granted = reply != nullptr;
            if (reply != nullptr) {
                g_variant_unref(reply);
            }
            g_clear_error(&error);
        }
    }
    g_object_unref(bus);
    return granted;
}

} // namespace

bool raiseCurrentThread(int priority)
{
    return bySchedulerItself(priority) || byRtkit(priority);
}

} // namespace ondrevo
