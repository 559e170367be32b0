#include "modules/microphone/qt_udp_connection.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <utility>

namespace ondrevo {

QtUdpConnection::QtUdpConnection(std::string host, std::uint16_t remotePort,
                                 std::uint16_t localPort, int interfaceIndex)
    : host_(std::move(host)), remotePort_(remotePort), localPort_(localPort),
      interfaceIndex_(interfaceIndex)
{}

QtUdpConnection::~QtUdpConnection()
{
    cancel();
}

void QtUdpConnection::start(FailureHandler onFailed)
{
    start(std::move(onFailed), nullptr);
}

void QtUdpConnection::start(FailureHandler onFailed, std::function<void()> onUnreachable)
{
    onFailed_ = std::move(onFailed);
    onUnreachable_ = std::move(onUnreachable);
    QObject::connect(&socket_, &QAbstractSocket::connected, &socket_,
                     [this] { connected_ = true; });
    // Until the socket is connected an error is the connection failing; afterwards it is one
    // send that did not go (an ICMP refusal, a full buffer), which is dropped.
    QObject::connect(&socket_, &QAbstractSocket::errorOccurred, &socket_, [this] {
        if (!connected_) {
            fail();
        }
    });
    // Nothing is read: whatever arrives is discarded, so it cannot pile up.
    QObject::connect(&socket_, &QIODevice::readyRead, &socket_, [this] {
        while (socket_.hasPendingDatagrams()) {
            socket_.readDatagram(nullptr, 0);
        }
    });

    // Straight to the host: a datagram stream has no business with a web proxy, and looking
    // the system's proxy up would only delay the connect.
    socket_.setProxy(QNetworkProxy::NoProxy);
    // Without address sharing: a port that another socket holds is a failure, not a port
    // quietly shared with it.
    if (!socket_.bind(QHostAddress(QHostAddress::AnyIPv4), localPort_,
                      QAbstractSocket::DontShareAddress)) {
        fail();
        return;
    }
    // By index, not name: a name can be given to another interface once this one is gone.
    // A socket not yet bound to an interface may be bound without privileges.
    const auto fd = static_cast<int>(socket_.socketDescriptor());
    if (interfaceIndex_ > 0) {
        const int index = interfaceIndex_;
        if (::setsockopt(fd, SOL_SOCKET, SO_BINDTOIFINDEX, &index, sizeof index) < 0) {
            failWithErrno(errno);
            return;
        }
    }
    // An address is connected here, not through Qt, which keeps no errno: a way that went
    // after it was asked for is told apart from a failure only by the kernel's own error.
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(remotePort_);
    if (::inet_pton(AF_INET, host_.c_str(), &remote.sin_addr) != 1) {
        socket_.connectToHost(QString::fromStdString(host_), remotePort_);
        return;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) < 0) {
        failWithErrno(errno);
        return;
    }
    connected_ = true;
}

void QtUdpConnection::send(std::span<const std::uint8_t> datagram)
{
    // Connected and unbuffered, so one write is one datagram; the socket never blocks.
    if (!connected_) {
        return;
    }
    // A connected UDP socket that got an ICMP port-unreachable for an earlier datagram fails
    // its next send with ECONNREFUSED, and that send's datagram is not sent: the error
    // belongs to the earlier one. This datagram goes once more; any other error drops it.
    // The socket is written directly, since Qt keeps no errno and files ECONNREFUSED under
    // no error of its own.
    const auto fd = static_cast<int>(socket_.socketDescriptor());
    if (::send(fd, datagram.data(), datagram.size(), MSG_DONTWAIT) < 0 && errno == ECONNREFUSED) {
        ::send(fd, datagram.data(), datagram.size(), MSG_DONTWAIT);
    }
}

void QtUdpConnection::cancel()
{
    onFailed_ = nullptr;
    onUnreachable_ = nullptr;
    socket_.disconnect();
    socket_.abort();
    connected_ = false;
}

void QtUdpConnection::fail()
{
    fail(socket_.errorString().toStdString());
}

void QtUdpConnection::failWithErrno(int error)
{
    if (onUnreachable_ && (error == ENODEV || error == ENETUNREACH || error == EADDRNOTAVAIL)) {
        onFailed_ = nullptr;
        std::exchange(onUnreachable_, nullptr)();
        return;
    }
    fail(std::strerror(error));
}

void QtUdpConnection::fail(const std::string& description)
{
    // Reported once; the socket stays as it is until the owner cancels.
    if (auto handler = std::exchange(onFailed_, nullptr)) {
        handler(description);
    }
}

} // namespace ondrevo
