#include "modules/microphone/realtime_requests.h"

#include "platform/gio_binding.h"

#include <algorithm>
#include <cstdint>
#include <gio/gio.h>
#include <optional>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <tuple>
#include <unistd.h>

namespace ondrevo {

namespace {

constexpr const char* rtkitName = "org.freedesktop.RealtimeKit1";
constexpr const char* rtkitPath = "/org/freedesktop/RealtimeKit1";
// Each answer the bus gives; RTKit answers in milliseconds.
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

// A system call, answered at once.
bool bySchedulerItself(pid_t thread, int priority)
{
    if (!boundRealtimeCpu(cpuBoundUs)) {
        return false;
    }
    sched_param param{};
    param.sched_priority = priority;
    return sched_setscheduler(thread, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

pid_t currentThreadId()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// GIO's bus calls: bound only when RTKit is asked, so that a stream whose threads rise by
// themselves does not load GIO at all.
struct Gio {
    decltype(&g_bus_get_sync) busGet;
    decltype(&g_dbus_connection_call_sync) call;
    decltype(&g_object_unref) unref;
    decltype(&g_cancellable_new) newCancellable;
    decltype(&g_cancellable_cancel) cancel;

    static std::optional<Gio> load()
    {
        const auto bound = bindGio<decltype(g_bus_get_sync), decltype(g_dbus_connection_call_sync),
                                   decltype(g_object_unref), decltype(g_cancellable_new),
                                   decltype(g_cancellable_cancel)>(
            {"g_bus_get_sync", "g_dbus_connection_call_sync", "g_object_unref", "g_cancellable_new",
             "g_cancellable_cancel"});
        if (!bound) {
            return std::nullopt;
        }
        // Braces, not make_from_tuple: clang before 16 builds no aggregate from parentheses.
        return std::apply([](auto... functions) { return Gio{functions...}; }, *bound);
    }
};

// RTKit over one bus connection, every call bounded by an answer's time and by the
// cancellable.
class Rtkit {
public:
    Rtkit(const Gio& gio, GDBusConnection* bus, GCancellable* cancellable)
        : gio_(gio), bus_(bus), cancellable_(cancellable)
    {}

    // One property of RTKit's, as a 64-bit integer; nothing when the bus does not answer.
    std::optional<std::int64_t> property(const char* name) const
    {
        GError* error = nullptr;
        GVariant* reply =
            gio_.call(bus_, rtkitName, rtkitPath, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", rtkitName, name), G_VARIANT_TYPE("(v)"),
                      G_DBUS_CALL_FLAGS_NONE, answerMs, cancellable_, &error);
        if (reply == nullptr) {
            g_clear_error(&error);
            return std::nullopt;
        }
        GVariant* inner = nullptr;
        g_variant_get(reply, "(v)", &inner);
        std::optional<std::int64_t> value;
        if (g_variant_is_of_type(inner, G_VARIANT_TYPE_INT32)) {
            value = g_variant_get_int32(inner);
        } else if (g_variant_is_of_type(inner, G_VARIANT_TYPE_INT64)) {
            value = g_variant_get_int64(inner);
        }
        g_variant_unref(inner);
        g_variant_unref(reply);
        return value;
    }

    bool makeRealtime(pid_t thread, std::uint32_t priority) const
    {
        GError* error = nullptr;
        GVariant* reply =
            gio_.call(bus_, rtkitName, rtkitPath, rtkitName, "MakeThreadRealtime",
                      g_variant_new("(tu)", static_cast<std::uint64_t>(thread), priority), nullptr,
                      G_DBUS_CALL_FLAGS_NONE, answerMs, cancellable_, &error);
        g_clear_error(&error);
        if (reply == nullptr) {
            return false;
        }
        g_variant_unref(reply);
        return true;
    }

private:
    const Gio& gio_;
    GDBusConnection* bus_;
    GCancellable* cancellable_;
};

} // namespace

RealtimeRequests::RealtimeRequests(int priority) : priority_(priority) {}

RealtimeRequests::~RealtimeRequests()
{
    close();
}

bool RealtimeRequests::raiseCurrent()
{
    return raise(currentThreadId(), priority_);
}

bool RealtimeRequests::raise(pid_t thread, int priority)
{
    if (bySchedulerItself(thread, priority)) {
        return true;
    }
    const std::lock_guard lock(mutex_);
    if (closed_) {
        return false;
    }
    pending_.push_back({thread, priority});
    if (!asker_.joinable()) {
        asker_ = std::thread([this] { askAll(); });
    }
    wake_.notify_one();
    return false;
}

void RealtimeRequests::close()
{
    std::thread asker;
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        pending_.clear();
        if (cancellable_ != nullptr) {
            cancel_(cancellable_);
        }
        asker = std::move(asker_);
    }
    wake_.notify_one();
    if (asker.joinable()) {
        asker.join();
    }
}

void RealtimeRequests::open()
{
    const std::lock_guard lock(mutex_);
    closed_ = false;
}

// The asking thread: one bus connection for every request until close().
void RealtimeRequests::askAll()
{
    const auto gio = Gio::load();
    if (!gio) {
        return;
    }
    GCancellable* cancellable = gio->newCancellable();
    {
        const std::lock_guard lock(mutex_);
        if (closed_) {
            gio->unref(cancellable);
            return;
        }
        cancellable_ = cancellable;
        cancel_ = gio->cancel;
    }
    GError* error = nullptr;
    GDBusConnection* bus = gio->busGet(G_BUS_TYPE_SYSTEM, cancellable, &error);
    g_clear_error(&error);
    std::optional<std::int64_t> most;
    std::optional<std::int64_t> rttime;
    if (bus != nullptr) {
        const Rtkit rtkit(*gio, bus, cancellable);
        most = rtkit.property("MaxRealtimePriority");
        rttime = most && *most >= 1 ? rtkit.property("RTTimeUSecMax") : std::nullopt;
        // RTKit serves only a process that bounds its real-time threads' CPU time within
        // its own bound.
        const bool served = rttime && *rttime > 0 && boundRealtimeCpu(static_cast<rlim_t>(*rttime));
        std::unique_lock lock(mutex_);
        while (served && !closed_) {
            if (pending_.empty()) {
                wake_.wait(lock);
                continue;
            }
            const Request request = pending_.back();
            pending_.pop_back();
            lock.unlock();
            rtkit.makeRealtime(request.thread, static_cast<std::uint32_t>(std::min<std::int64_t>(
                                                   request.priority, most.value_or(0))));
            lock.lock();
        }
    }
    {
        // Closed, or RTKit cannot serve: nothing more to ask until close() joins this
        // thread, and requests meanwhile are dropped with it.
        std::unique_lock lock(mutex_);
        cancellable_ = nullptr;
        wake_.wait(lock, [this] { return closed_; });
    }
    if (bus != nullptr) {
        gio->unref(bus);
    }
    gio->unref(cancellable);
}

} // namespace ondrevo
