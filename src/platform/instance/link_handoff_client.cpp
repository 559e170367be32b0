#include "platform/instance/link_handoff_client.h"

#include "link/handoff_message.h"

#include <QDeadlineTimer>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ondrevo::link_handoff_client {

namespace {

// The socket, closed whichever way the exchange ends.
struct Socket {
    int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    Socket() = default;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket()
    {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
};

int remainingMilliseconds(const QDeadlineTimer& deadline)
{
    return static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 0, 60'000));
}

} // namespace

Outcome send(const QString& socketPath, const std::string& message,
             std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || static_cast<std::size_t>(path.size()) >= sizeof(address.sun_path)) {
        return Outcome::noInstance;
    }
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));

    const Socket socket;
    if (socket.descriptor < 0) {
        return Outcome::turnedAway;
    }
    if (::connect(socket.descriptor, reinterpret_cast<const sockaddr*>(&address),
                  sizeof(address)) != 0) {
        if (errno == ENOENT || errno == ECONNREFUSED) {
            return Outcome::noInstance;
        }
        // Nothing was sent (a full listen queue, say): as good as turned away.
        return Outcome::turnedAway;
    }

    std::size_t sent = 0;
    while (true) {
        pollfd ready{socket.descriptor, POLLIN, 0};
        if (sent < message.size()) {
            ready.events |= POLLOUT;
        }
        const int polled = ::poll(&ready, 1, remainingMilliseconds(deadline));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            return Outcome::failed;
        }
        // Whatever the instance said first decides, even when it closed while the message
        // was still going out.
        if (ready.revents & (POLLIN | POLLHUP | POLLERR)) {
            char answer = 0;
            const auto got = ::recv(socket.descriptor, &answer, 1, 0);
            if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
                continue;
            }
            // The instance always answers before it passes links on, so one that closed
            // without a word did not take them.
            return got == 1 && answer == handoff::acknowledgement ? Outcome::delivered
                                                                  : Outcome::turnedAway;
        }
        if (ready.revents & POLLOUT) {
            const auto wrote = ::send(socket.descriptor, message.data() + sent,
                                      message.size() - sent, MSG_NOSIGNAL);
            if (wrote > 0) {
                sent += static_cast<std::size_t>(wrote);
            } else if (wrote < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
                // The instance went while the message was going out; its answer, if it
                // gave one, is still to be read.
                sent = message.size();
            }
        }
    }
}

} // namespace ondrevo::link_handoff_client
