#include "platform/instance/instance_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace ondrevo {

InstanceLock::Attempt InstanceLock::tryAcquire(const std::string& directory)
{
    const std::string path = directory + "/ondrevo.lock";
    // O_CLOEXEC: a program started from Ondrevo must not inherit the lock and keep a dead
    // instance looking alive.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return {Outcome::unavailable, std::nullopt};
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return {held ? Outcome::held : Outcome::unavailable, std::nullopt};
    }
    return {Outcome::acquired, InstanceLock(fd)};
}

InstanceLock::InstanceLock(int fd) : fd_(fd) {}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_)
{
    other.fd_ = -1;
}

InstanceLock::~InstanceLock()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

} // namespace ondrevo
