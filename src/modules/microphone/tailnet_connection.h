#pragma once

#include "modules/microphone/qt_udp_connection.h"
#include "platform/datagram_connection.h"
#include "platform/network/interface_events.h"
#include "platform/network/kernel_tailnet.h"

#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ondrevo {

// A UDP connection that sends only through the tailnet. Its socket is bound to the tailnet's
// interface, so no datagram leaves by any other, whatever happens to the routes; a source
// address alone would not hold that, as a route to the host withdrawn from the tailnet's
// table would send the datagrams on by the default route. The connection follows the
// kernel's notices: when the tailnet no longer reaches the host, sends are dropped; when it
// does again, by an interface made anew (Tailscale makes its own anew when it restarts), a
// new socket is bound to that one. Gone for longer than `patience`, the tailnet is a failure
// of the connection: sentences::tailnetNoLongerReaches(host). An interface that goes between
// the kernel's answer and the socket's bind or connect is the tailnet not reaching the host,
// with the same patience, not a failure of its own.
//
// Made, used and destroyed on the stream's work thread, which runs a Qt event loop.
class TailnetConnection final : public DatagramConnection {
public:
    static constexpr std::chrono::milliseconds patience{5000};

    // Makes the socket to `host`, pinned to the interface of that index.
    using SocketFactory = std::function<std::unique_ptr<QtUdpConnection>(
        const std::string& host, std::uint16_t remotePort, std::uint16_t localPort,
        int interfaceIndex)>;

    TailnetConnection(std::string host, std::uint16_t remotePort, std::uint16_t localPort,
                      SocketFactory makeSocket = pinnedSocket);
    ~TailnetConnection() override;
    TailnetConnection(const TailnetConnection&) = delete;
    TailnetConnection& operator=(const TailnetConnection&) = delete;

    void start(FailureHandler onFailed) override;
    void send(std::span<const std::uint8_t> datagram) override;
    void cancel() override;

    static std::unique_ptr<QtUdpConnection> pinnedSocket(const std::string& host,
                                                         std::uint16_t remotePort,
                                                         std::uint16_t localPort,
                                                         int interfaceIndex);

private:
    // Asks the kernel for the route anew, and binds a new socket when the tailnet's
    // interface is another than the socket's.
    void follow();
    void fail(const std::string& description);
    // The tailnet's way to the host is gone: sends are dropped and the patience runs.
    void away();

    const std::string host_;
    const std::uint16_t remotePort_;
    const std::uint16_t localPort_;
    const SocketFactory makeSocket_;
    KernelTailnet tailnet_;
    InterfaceEvents events_;
    std::unique_ptr<QSocketNotifier> notifier_;
    // Runs while the tailnet does not reach the host; it is a failure when it runs out.
    QTimer gone_;
    // Only when the kernel gave no notices: the route is looked at on this beat instead.
    QTimer poll_;
    std::unique_ptr<QtUdpConnection> socket_;
    int socketInterface_ = 0;
    bool reached_ = false;
    FailureHandler onFailed_;
};

} // namespace ondrevo
