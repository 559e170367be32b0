#pragma once

#include <condition_variable>
#include <mutex>
#include <sys/types.h>
#include <thread>
#include <vector>

// GIO's, bound only when RTKit is asked.
typedef struct _GCancellable GCancellable;

namespace ondrevo {

// Real-time scheduling for threads of this process, as desktop audio clients get it, without
// ever making the asking thread wait: the scheduler's own where the process may have it
// (RLIMIT_RTPRIO, or privilege), at once; RTKit over the system bus otherwise, within its
// limits (its highest priority, and the RLIMIT_RTTIME it requires, which this lowers to its
// bound), asked on a thread of this object's own. RTKit's answers take up to half a second
// each, and a system bus that takes the connection and never answers would hold the asker for
// good: an audio thread or the window's must never wait for that. The priority never rises
// above the one asked for. Children of the process do not inherit it.
//
// Any thread may call raiseCurrent() and raise(); close() and open() are the owner's.
class RealtimeRequests {
public:
    // `priority`: the one raiseCurrent() asks for.
    explicit RealtimeRequests(int priority);
    ~RealtimeRequests();
    RealtimeRequests(const RealtimeRequests&) = delete;
    RealtimeRequests& operator=(const RealtimeRequests&) = delete;

    // Raises the calling thread: true when it runs at real-time priority on return; false
    // when the scheduler refused and RTKit is asked for it (which may grant it a moment
    // later), or when requests are closed. Never waits for the bus.
    bool raiseCurrent();
    // The same for `thread` (a thread of this process, by the kernel's id) at `priority`:
    // for a thread that a library starts and runs, which cannot be asked to raise itself.
    bool raise(pid_t thread, int priority);
    // Drops the requests not answered yet, cancels the one waiting on the bus and joins the
    // asking thread; later requests are dropped until open(). Returns within an answer's
    // time even when the bus hangs.
    void close();
    void open();

private:
    void askAll();

    const int priority_;
    std::mutex mutex_;
    std::condition_variable wake_;
    struct Request {
        pid_t thread;
        int priority;
    };
    std::vector<Request> pending_; // what RTKit is to be asked for
    bool closed_ = false;
    // The asker's, while it waits on the bus: close() cancels it.
    GCancellable* cancellable_ = nullptr;
    void (*cancel_)(GCancellable*) = nullptr;
    std::thread asker_;
};

} // namespace ondrevo
