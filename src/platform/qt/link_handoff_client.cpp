#include "platform/qt/link_handoff_client.h"

#include "link/handoff_message.h"

#include <QDeadlineTimer>
#include <QLocalSocket>

namespace ondrevo::link_handoff_client {

Outcome send(const QString& socketPath, const std::string& message,
             std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
        const auto error = socket.error();
        return error == QLocalSocket::ServerNotFoundError ||
                       error == QLocalSocket::ConnectionRefusedError
                   ? Outcome::noInstance
                   : Outcome::failed;
    }

    socket.write(message.data(), static_cast<qint64>(message.size()));
    while (socket.bytesToWrite() > 0) {
        if (deadline.hasExpired() ||
            !socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
            return Outcome::failed;
        }
    }
    while (socket.bytesAvailable() < 1) {
        if (deadline.hasExpired() ||
            !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            return Outcome::failed;
        }
    }
    char answer = 0;
    if (socket.read(&answer, 1) != 1 || answer != handoff::acknowledgement) {
        return Outcome::failed;
    }
    return Outcome::delivered;
}

} // namespace ondrevo::link_handoff_client
