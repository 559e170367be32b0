#pragma once

namespace ondrevo {

// The kernel's notices of changes to interfaces, their IPv4 addresses, routes and rules: an
// rtnetlink socket subscribed to them, for the owner to watch (poll, a socket notifier) and
// drain. Only that something changed is told, not what: the owner asks the kernel anew.
// Made, used and destroyed on one thread.
class InterfaceEvents {
public:
    InterfaceEvents();
    ~InterfaceEvents();
    InterfaceEvents(const InterfaceEvents&) = delete;
    InterfaceEvents& operator=(const InterfaceEvents&) = delete;

    // The socket to watch for reading, or -1 when the kernel refused one.
    int descriptor() const { return fd_; }
    // Reads every notice that is waiting, without blocking; true when any was there (or so
    // many came that some were lost, which calls for a fresh look all the same).
    bool drain();

private:
    int fd_;
};

} // namespace ondrevo
