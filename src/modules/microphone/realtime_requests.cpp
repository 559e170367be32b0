#include "modules/microphone/realtime_thread.h"

#include <algorithm>
#include <cstdint>
#include <dlfcn.h>
#include <gio/gio.h>
#include <optional>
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

// GIO's bus calls, bound only when RTKit is asked: where the process may raise its threads
// itself, GIO and the libraries it brings (GObject, libmount, libselinux…) would otherwise
// be loaded and kept by every stream, a megabyte and a half of resident memory. Loaded with
// RTLD_NODELETE, since GIO registers types and starts threads of its own and so can never be
// unloaded; the reference taken here is dropped at once and the functions stay valid. GLib
// itself, which the toolkit loads anyway, is linked.
struct Gio {
    decltype(&g_bus_get_sync) busGet;
    decltype(&g_dbus_connection_call_sync) call;
    decltype(&g_object_unref) unref;

    static std::optional<Gio> load()
    {
        void* library = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!library) {
            return std::nullopt;
        }
        const Gio gio{
            reinterpret_cast<decltype(&g_bus_get_sync)>(::dlsym(library, "g_bus_get_sync")),
            reinterpret_cast<decltype(&g_dbus_connection_call_sync)>(
                ::dlsym(library, "g_dbus_connection_call_sync")),
            reinterpret_cast<decltype(&g_object_unref)>(::dlsym(library, "g_object_unref")),
        };
        ::dlclose(library);
        if (!gio.busGet || !gio.call || !gio.unref) {
            return std::nullopt;
        }
        return gio;
    }
};

// One property of RTKit's, as a 64-bit integer; nothing when the bus does not answer.
bool rtkitProperty(const Gio& gio, GDBusConnection* bus, const char* name, std::int64_t& value)
{
    GError* error = nullptr;
    GVariant* reply = gio.call(bus, rtkitName, rtkitPath, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", rtkitName, name), G_VARIANT_TYPE("(v)"),
                               G_DBUS_CALL_FLAGS_NONE, answerMs, nullptr, &error);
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
    const auto gio = Gio::load();
    if (!gio) {
        return false;
    }
    GError* error = nullptr;
    GDBusConnection* bus = gio->busGet(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    bool granted = false;
    std::int64_t most = 0;
    std::int64_t rttime = 0;
    if (rtkitProperty(*gio, bus, "MaxRealtimePriority", most) && most >= 1 &&
        rtkitProperty(*gio, bus, "RTTimeUSecMax", rttime) && rttime > 0) {
        // RTKit serves only a process that bounds its real-time threads' CPU time within
        // its own bound.
        if (boundRealtimeCpu(static_cast<rlim_t>(rttime))) {
            const auto thread = static_cast<std::uint64_t>(syscall(SYS_gettid));
            const auto asked = static_cast<std::uint32_t>(std::min<std::int64_t>(priority, most));
            GVariant* reply = gio->call(bus, rtkitName, rtkitPath, rtkitName, "MakeThreadRealtime",
                                        g_variant_new("(tu)", thread, asked), nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, answerMs, nullptr, &error);
            granted = reply != nullptr;
            if (reply != nullptr) {
                g_variant_unref(reply);
            }
            g_clear_error(&error);
        }
    }
    gio->unref(bus);
    return granted;
}

} // namespace

bool raiseCurrentThread(int priority)
{
    return bySchedulerItself(priority) || byRtkit(priority);
}

} // namespace ondrevo
