#include "modules/microphone/tailnet_connection.h"

#include "texts/sentences.h"

#include <utility>

namespace ondrevo {

TailnetConnection::TailnetConnection(std::string host, std::uint16_t remotePort,
                                     std::uint16_t localPort, SocketFactory makeSocket)
    : host_(std::move(host)), remotePort_(remotePort), localPort_(localPort),
      makeSocket_(std::move(makeSocket)), tailnet_(localPort, remotePort)
{
    gone_.setSingleShot(true);
    gone_.setInterval(patience);
    // A coarse timer may run out up to 5 % early: a failure before the tailnet has been
    // away for the whole of its patience.
    gone_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&gone_, &QTimer::timeout, [this] {
        follow();
        if (!reached_) {
            fail(sentences::tailnetNoLongerReaches(host_));
        }
    });
    poll_.setInterval(std::chrono::milliseconds(250));
    QObject::connect(&poll_, &QTimer::timeout, [this] { follow(); });
}

TailnetConnection::~TailnetConnection()
{
    cancel();
}

void TailnetConnection::start(FailureHandler onFailed)
{
    onFailed_ = std::move(onFailed);
    if (events_.descriptor() >= 0) {
        notifier_ = std::make_unique<QSocketNotifier>(events_.descriptor(), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
            if (events_.drain()) {
                follow();
            }
        });
    } else {
        poll_.start();
    }
    follow();
}

void TailnetConnection::send(std::span<const std::uint8_t> datagram)
{
    // While the tailnet is away a datagram is one failed send, dropped as any other.
    if (reached_ && socket_) {
        socket_->send(datagram);
    }
}

void TailnetConnection::cancel()
{
    onFailed_ = nullptr;
    notifier_.reset();
    gone_.stop();
    poll_.stop();
    socket_.reset();
    reached_ = false;
}

void TailnetConnection::follow()
{
    if (!onFailed_) {
        return;
    }
    const int index = tailnet_.interfaceTo(host_);
    if (index <= 0) {
        away();
        return;
    }
    reached_ = true;
    gone_.stop();
    if (socket_ && index == socketInterface_) {
        return;
    }
    // The old socket holds the local port until it is closed.
    socket_.reset();
    socket_ = makeSocket_(host_, remotePort_, localPort_, index);
    socketInterface_ = index;
    // The interface may have gone since the kernel named it; its notice is on its way, and
    // the next look finds the tailnet away or back.
    socket_->start([this](const std::string& description) { fail(description); },
                   [this] {
                       socketInterface_ = 0;
                       away();
                   });
}

void TailnetConnection::away()
{
    reached_ = false;
    if (!gone_.isActive()) {
        gone_.start();
    }
}

std::unique_ptr<QtUdpConnection> TailnetConnection::pinnedSocket(const std::string& host,
                                                                 std::uint16_t remotePort,
                                                                 std::uint16_t localPort,
                                                                 int interfaceIndex)
{
    return std::make_unique<QtUdpConnection>(host, remotePort, localPort, interfaceIndex);
}

void TailnetConnection::fail(const std::string& description)
{
    gone_.stop();
    poll_.stop();
    if (auto handler = std::exchange(onFailed_, nullptr)) {
        handler(description);
    }
}

} // namespace ondrevo
