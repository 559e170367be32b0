#pragma once

#include "platform/datagram_connection.h"

#include <QUdpSocket>
#include <cstdint>
#include <functional>
#include <string>

namespace ondrevo {

// A QUdpSocket bound to a local port on any IPv4 address and connected to one remote host
// and port. Made, used and destroyed on one thread, which runs a Qt event loop (the stream's
// work thread): the socket reports its errors through that loop.
class QtUdpConnection final : public DatagramConnection {
public:
    // With an `interfaceIndex`, the socket is bound to that interface before it connects:
    // its datagrams leave by it or not at all, whatever the routes say.
    QtUdpConnection(std::string host, std::uint16_t remotePort, std::uint16_t localPort,
                    int interfaceIndex = 0);
    ~QtUdpConnection() override;
    QtUdpConnection(const QtUdpConnection&) = delete;
    QtUdpConnection& operator=(const QtUdpConnection&) = delete;

    void start(FailureHandler onFailed) override;
    // The same, but a way to the host that is gone by the time the socket takes it (the
    // interface removed, down, or without an address: ENODEV, ENETUNREACH, EADDRNOTAVAIL) is
    // told to `onUnreachable` instead of being a failure: the route it was asked for has
    // changed since, which is for the owner to follow. Called at most once, from start.
    void start(FailureHandler onFailed, std::function<void()> onUnreachable);
    void send(std::span<const std::uint8_t> datagram) override;
    void cancel() override;

private:
    void fail();
    void fail(const std::string& description);
    void failWithErrno(int error);

    const std::string host_;
    const std::uint16_t remotePort_;
    const std::uint16_t localPort_;
    const int interfaceIndex_;
    QUdpSocket socket_;
    FailureHandler onFailed_;
    std::function<void()> onUnreachable_;
    bool connected_ = false;
};

} // namespace ondrevo
