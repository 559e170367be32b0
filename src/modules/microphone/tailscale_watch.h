#pragma once

#include "platform/datagram_connection.h"
#include "platform/tailscale.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace ondrevo {

// A connection whose peer tailscaled is asked about on a beat: when it says the peer went
// offline, left the tailnet, or that it no longer runs, the connection fails with
// sentences::tailnetWentOffline(host). A question that finds no tailscaled fails nothing: the
// route's own watch, in the inner connection, covers a tailnet that is gone. Everything else is the
// inner connection's.
//
// Made, used and destroyed on the stream's work thread, which runs a Qt event loop; the
// questions are answered on the Tailscale client's thread and come back through that loop,
// so the work thread never waits for tailscaled.
class TailscaleWatch final : public DatagramConnection {
public:
    // Within 10 s of Tailscale telling it: a beat, and a question bounded to half a second.
    static constexpr std::chrono::milliseconds defaultBeat{5000};

    TailscaleWatch(std::unique_ptr<DatagramConnection> inner, std::shared_ptr<Tailscale> tailscale,
                   std::string host, std::chrono::milliseconds beat = defaultBeat);
    ~TailscaleWatch() override;
    TailscaleWatch(const TailscaleWatch&) = delete;
    TailscaleWatch& operator=(const TailscaleWatch&) = delete;

    void start(FailureHandler onFailed) override;
    void send(std::span<const std::uint8_t> datagram) override;
    void cancel() override;

private:
    // Where an answer is handed back to the work thread; emptied, under its lock, before
    // the watch goes, so that no answer reaches a watch that is gone.
    struct Inbox {
        std::mutex mutex;
        QObject* receiver = nullptr;
    };

    void ask();
    void fail(const std::string& description);

    const std::unique_ptr<DatagramConnection> inner_;
    const std::shared_ptr<Tailscale> tailscale_;
    const std::string host_;
    QObject receiver_;
    const std::shared_ptr<Inbox> inbox_;
    QTimer beat_;
    FailureHandler onFailed_;
};

} // namespace ondrevo
