#pragma once

#include <optional>
#include <string>

namespace ondrevo {

// An exclusive flock(2) on a file in the private directory, held by the running instance
// for its whole run. The kernel drops it when the process ends, crash or not, so holding it
// is what "an instance runs" means, and a socket file left behind by a crash is known to
// be stale. Main thread only.
class InstanceLock {
public:
    enum class Outcome {
        acquired,
        // Another process holds the lock: an instance runs, or is starting.
        held,
        // The lock file cannot be made or locked at all.
        unavailable,
    };

    struct Attempt;

    // Never waits.
    static Attempt tryAcquire(const std::string& directory);

    ~InstanceLock();
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&&) = delete;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

private:
    explicit InstanceLock(int fd);

    int fd_;
};

struct InstanceLock::Attempt {
    Outcome outcome;
    std::optional<InstanceLock> lock; // present only when acquired
};

} // namespace ondrevo
