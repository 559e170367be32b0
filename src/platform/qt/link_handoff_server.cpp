#include "platform/qt/link_handoff_server.h"

#include "link/handoff_message.h"
#include "platform/linux/peer_credentials.h"

#include <QLocalSocket>
#include <QTimer>
#include <memory>
#include <unistd.h>

namespace ondrevo {

namespace {

// What one read takes from the socket; the reader refuses long before the bounds of a
// message are passed, so no client can make this side hold much more than one message.
constexpr qint64 readChunk = 64 * 1024;

} // namespace

LinkHandoffServer::LinkHandoffServer(QString socketPath, Delivery deliver,
                                     std::chrono::milliseconds clientTimeout)
    : socketPath_(std::move(socketPath)), deliver_(std::move(deliver)),
      clientTimeout_(clientTimeout)
{
    // The directory is private already; the socket's own mode says the same.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] { acceptPending(); });
}

LinkHandoffServer::~LinkHandoffServer()
{
    // Clients are children of the server; they go first, while the count they keep is
    // still there, and without a delivery.
    qDeleteAll(server_.findChildren<QLocalSocket*>(Qt::FindDirectChildrenOnly));
    server_.close();
}

bool LinkHandoffServer::listen()
{
    QLocalServer::removeServer(socketPath_);
    return server_.listen(socketPath_);
}

void LinkHandoffServer::acceptPending()
{
    while (QLocalSocket* client = server_.nextPendingConnection()) {
        // The client is a child of server_, which deletes it at the latest when it goes.
        const auto peer = peerUserId(static_cast<int>(client->socketDescriptor()));
        if (!peer || *peer != ::geteuid()) {
            client->abort();
            client->deleteLater();
            continue;
        }
        if (clients_ >= maxClients) {
            // Nothing is read from it and nothing kept: one byte into the socket's buffer
            // and the connection is closed, so a waiting launch costs no place.
            client->write(&handoff::busy, 1);
            client->flush();
            client->disconnectFromServer();
            client->deleteLater();
            continue;
        }
        serve(client);
    }
}

void LinkHandoffServer::serve(QLocalSocket* client)
{
    ++clients_;
    QObject::connect(client, &QObject::destroyed, &server_, [this] { --clients_; });
    QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
    client->setReadBufferSize(readChunk);

    // A client that connects and then says nothing, or too little, must not hold its place.
    QTimer::singleShot(clientTimeout_, client, [client] {
        client->abort();
        client->deleteLater();
    });

    auto reader = std::make_shared<HandoffReader>();
    QObject::connect(client, &QLocalSocket::readyRead, client, [this, client, reader] {
        if (reader->state() != HandoffReader::State::incomplete) {
            return;
        }
        while (client->bytesAvailable() > 0) {
            const QByteArray bytes = client->read(readChunk);
            if (reader->feed(
                    std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))) !=
                HandoffReader::State::incomplete) {
                break;
            }
        }
        switch (reader->state()) {
        case HandoffReader::State::incomplete:
            return;
        case HandoffReader::State::refused:
            client->abort();
            client->deleteLater();
            return;
        case HandoffReader::State::complete:
            break;
        }
        // Answer first, into the socket before anything is passed on: a launch that sees
        // the connection close without an answer knows its links were not taken and sends
        // them again. It can also exit while the links are handled.
        client->write(&handoff::acknowledgement, 1);
        client->flush();
        client->disconnectFromServer();
        deliver_(reader->take());
    });
}

} // namespace ondrevo
