#include "platform/instance/link_handoff_server.h"

#include "link/handoff_message.h"
#include "platform/instance/peer_credentials.h"

#include <QFile>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace ondrevo {

namespace {

// What one read takes from the socket; the reader refuses long before the bounds of a
// message are passed, so no client can make this side hold much more than one message.
constexpr std::size_t readChunk = 64 * 1024;

// Launches that connect before the instance gets to accept them; a full queue only makes a
// launch try again.
constexpr int listenBacklog = 50;

void sendByte(int socket, char byte)
{
    // Non-blocking into an empty socket buffer: one byte always fits. A client that has gone
    // already must not raise SIGPIPE here.
    (void)!::send(socket, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

} // namespace

// One client being served: its socket, watched for reading, and the message read so far.
// Dropping it closes the socket, which the launch sees as the end of the exchange.
class LinkHandoffServer::Client final : public QObject {
public:
    Client(int socket, QObject* parent)
        : QObject(parent), socket_(socket), readable_(socket, QSocketNotifier::Read)
    {}
    ~Client() override { close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    int socket() const { return socket_; }
    QSocketNotifier& readable() { return readable_; }
    HandoffReader& reader() { return reader_; }

    // Closes the socket now and lets the object go once its notifier's call is over.
    void drop()
    {
        close();
        deleteLater();
    }

private:
    void close()
    {
        readable_.setEnabled(false);
        if (socket_ >= 0) {
            ::close(std::exchange(socket_, -1));
        }
    }

    int socket_;
    QSocketNotifier readable_;
    HandoffReader reader_;
};

LinkHandoffServer::LinkHandoffServer(QString socketPath, Delivery deliver,
                                     std::chrono::milliseconds clientTimeout)
    : socketPath_(std::move(socketPath)), deliver_(std::move(deliver)),
      clientTimeout_(clientTimeout)
{}

LinkHandoffServer::~LinkHandoffServer()
{
    // Clients go first, while the count they keep is still there, and without a delivery.
    // Every child of clients_ is a client; a copy of the list, since each one leaves it as it
    // goes.
    const QObjectList clients = clients_.children();
    qDeleteAll(clients);
    if (listener_ >= 0) {
        incoming_.reset();
        ::close(listener_);
        // Nothing listens at the path any more; a launch finds no file rather than a refusal.
        ::unlink(QFile::encodeName(socketPath_).constData());
    }
}

bool LinkHandoffServer::listen()
{
    const QByteArray path = QFile::encodeName(socketPath_);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (listener_ >= 0 || path.isEmpty() ||
        static_cast<std::size_t>(path.size()) >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    ::unlink(path.constData());

    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        return false;
    }
    // The directory is private already; the socket's own mode says the same, set before it
    // listens, so that no one can connect while it is wider.
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::chmod(path.constData(), S_IRWXU) != 0 || ::listen(socket, listenBacklog) != 0) {
        ::close(socket);
        ::unlink(path.constData());
        return false;
    }
    listener_ = socket;
    incoming_ = std::make_unique<QSocketNotifier>(listener_, QSocketNotifier::Read);
    QObject::connect(incoming_.get(), &QSocketNotifier::activated, &clients_,
                     [this] { acceptPending(); });
    return true;
}

void LinkHandoffServer::acceptPending()
{
    while (true) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) {
            // EAGAIN: none left. Anything else (a client gone before it was taken, no
            // descriptors left) ends this round; the notifier calls again for the rest.
            return;
        }
        const auto peer = peerUserId(client);
        if (!peer || *peer != ::geteuid()) {
            ::close(client);
            continue;
        }
        if (clientCount_ >= maxClients) {
            // Nothing is read from it and nothing kept: one byte into the socket's buffer
            // and the connection is closed, so a waiting launch costs no place.
            sendByte(client, handoff::busy);
            ::close(client);
            continue;
        }
        serve(client);
    }
}

void LinkHandoffServer::serve(int socket)
{
    ++clientCount_;
    // Owned by clients_, its Qt parent, until it drops itself.
    auto* client = new Client(socket, &clients_);
    QObject::connect(client, &QObject::destroyed, &clients_, [this] { --clientCount_; });
    // A client that connects and then says nothing, or too little, must not hold its place.
    QTimer::singleShot(clientTimeout_, client, [client] { client->drop(); });
    QObject::connect(&client->readable(), &QSocketNotifier::activated, client,
                     [this, client] { read(*client); });
}

void LinkHandoffServer::read(Client& client)
{
    buffer_.resize(readChunk);
    while (client.reader().state() == HandoffReader::State::incomplete) {
        const auto got = ::recv(client.socket(), buffer_.data(), buffer_.size(), 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        if (got <= 0) {
            // Closed (or broken) before the message was complete: nothing is passed on.
            client.drop();
            return;
        }
        client.reader().feed(std::string_view(buffer_.data(), static_cast<std::size_t>(got)));
    }
    if (client.reader().state() == HandoffReader::State::refused) {
        client.drop();
        return;
    }
    // Answer first, into the socket before anything is passed on: a launch that sees the
    // connection close without an answer knows its links were not taken and sends them
    // again. It can also exit while the links are handled.
    sendByte(client.socket(), handoff::acknowledgement);
    auto handover = client.reader().take();
    client.drop();
    deliver_(std::move(handover));
}

} // namespace ondrevo
