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
        if (error == QLocalSocket::ServerNotFoundError ||
            error == QLocalSocket::ConnectionRefusedError) {
            return Outcome::noInstance;
        }
        // Nothing was sent (a full listen queue, say): as good as turned away.
        return Outcome::turnedAway;
    }

    socket.write(message.data(), static_cast<qint64>(message.size()));
    while (true) {
        // Whatever the instance said first decides, even when it closed while the message
        // was still going out.
        if (socket.bytesAvailable() > 0) {
            char answer = 0;
            return socket.read(&answer, 1) == 1 && answer == handoff::acknowledgement
                       ? Outcome::delivered
                       : Outcome::turnedAway;
        }
        if (deadline.hasExpired()) {
            return Outcome::failed;
        }
        // The instance always answers before it passes links on, so one that closed without
        // a word did not take them.
        if (socket.state() == QLocalSocket::UnconnectedState) {
            return Outcome::turnedAway;
        }
        const int remaining = static_cast<int>(deadline.remainingTime());
        if (socket.bytesToWrite() > 0) {
            socket.waitForBytesWritten(remaining);
        } else {
            socket.waitForReadyRead(remaining);
        }
    }
}

} // namespace ondrevo::link_handoff_client
