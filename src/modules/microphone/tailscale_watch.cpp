/*
 * Passes datagrams straight to the inner connection while a timer has tailscaled asked about the
 * peer. The inner connection's failure goes directly to fail(); a lost peer is judged in the
 * answer's callback and queued to receiver_. Whichever comes first takes the handler, so the other
 * reports nothing.
 */
#include "modules/microphone/tailscale_watch.h"

#include "platform/tailnet_reason.h"
#include "texts/sentences.h"

#include <utility>

namespace ondrevo {

TailscaleWatch::TailscaleWatch(std::unique_ptr<DatagramConnection> inner,
                               std::shared_ptr<Tailscale> tailscale, std::string host,
                               std::chrono::milliseconds beat)
    : inner_(std::move(inner)), tailscale_(std::move(tailscale)), host_(std::move(host)),
      inbox_(std::make_shared<Inbox>())
{
    inbox_->receiver = &receiver_;
    beat_.setInterval(beat);
    QObject::connect(&beat_, &QTimer::timeout, [this] { ask(); });
}

TailscaleWatch::~TailscaleWatch()
{
    cancel();
}

void TailscaleWatch::start(FailureHandler onFailed)
{
    onFailed_ = std::move(onFailed);
    // Started before the inner connection: a failure during its start stops the beat, which would
    // otherwise run on.
    beat_.start();
    inner_->start([this](const std::string& description) { fail(description); });
}

void TailscaleWatch::send(std::span<const std::uint8_t> datagram)
{
    inner_->send(datagram);
}

void TailscaleWatch::cancel()
{
    onFailed_ = nullptr;
    beat_.stop();
    {
        const std::lock_guard lock(inbox_->mutex);
        inbox_->receiver = nullptr;
    }
    inner_->cancel();
}

void TailscaleWatch::ask()
{
    // An answer may outlive the watch, so it shares the inbox and copies the host; the watch
    // pointer is used only in the queued call.
    tailscale_->askStatus(
        [inbox = inbox_, host = host_, watch = this](const std::optional<TailscaleStatus>& status) {
            if (!status || !tailnetLostPeer(*status, host)) {
                return;
            }
            const std::lock_guard lock(inbox->mutex);
            if (inbox->receiver) {
                // Queued to the receiver, which lives as long as the watch: an item still
                // queued when it goes is dropped with it.
                QMetaObject::invokeMethod(
                    inbox->receiver,
                    [watch, host] { watch->fail(sentences::tailnetWentOffline(host)); },
                    Qt::QueuedConnection);
            }
        });
}

void TailscaleWatch::fail(const std::string& description)
{
    beat_.stop();
    // Taken out before the call, so a failure arriving meanwhile finds no handler.
    if (auto handler = std::exchange(onFailed_, nullptr)) {
        handler(description);
    }
}

} // namespace ondrevo
