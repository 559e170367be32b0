#include "modules/microphone/system_microphone.h"

#include "audio/microphone_stream.h"
#include "modules/microphone/pipewire_capture.h"
#include "modules/microphone/pulse_capture.h"
#include "modules/microphone/qt_serial_queue.h"
#include "modules/microphone/tailnet_connection.h"
#include "modules/microphone/tailscale_tailnet.h"
#include "modules/microphone/tailscale_watch.h"
#include "platform/error.h"
#include "platform/network/local_api_tailscale.h"
#include "platform/qt/qt_main_queue.h"

#include <cerrno>
#include <cstring>

namespace ondrevo {

namespace {

// Capture through whichever server answers: PipeWire natively when its daemon does, libpulse
// otherwise (PulseAudio). The choice is made once, when the stream first asks for the input
// format, and holds for the stream.
class ServerCapture final : public AudioCapture {
public:
    std::optional<AudioFormat> inputFormat() override
    {
        if (!chosen_) {
            auto pipeWire = std::make_unique<PipeWireCapture>();
            switch (pipeWire->connect()) {
            case PipeWireCapture::Reach::answered:
                if (auto format = pipeWire->inputFormat()) {
                    chosen_ = std::move(pipeWire);
                    return format;
                }
                // A PipeWire without a default source is often one that only serves the
                // screen or a camera, its socket opened on demand, beside a PulseAudio that
                // has the microphone.
                [[fallthrough]];
            case PipeWireCapture::Reach::absent:
                chosen_ = std::make_unique<PulseCapture>();
                break;
            case PipeWireCapture::Reach::silent:
                // The start's second is spent: no microphone, rather than a second wait for
                // a server that is most likely PipeWire's own PulseAudio service.
                return std::nullopt;
            }
        }
        return chosen_->inputFormat();
    }

    void installTap(std::uint32_t framesPerBuffer, TapHandler handler) override
    {
        if (chosen_) {
            chosen_->installTap(framesPerBuffer, std::move(handler));
        }
    }

    void removeTap() override
    {
        if (chosen_) {
            chosen_->removeTap();
        }
    }

    void start(FailureHandler onFailed) override
    {
        // The stream reads the format first; without one it starts nothing.
        if (!chosen_) {
            throw Error("PipeWire", ETIMEDOUT, std::strerror(ETIMEDOUT));
        }
        chosen_->start(std::move(onFailed));
    }

    void stop() override
    {
        if (chosen_) {
            chosen_->stop();
        }
    }

    bool raiseThread() override { return chosen_ && chosen_->raiseThread(); }

private:
    std::unique_ptr<AudioCapture> chosen_;
};

} // namespace

std::unique_ptr<Microphone> makeSystemMicrophone()
{
    // Only through the tailnet, and only to a peer that Tailscale says is there: checked
    // before anything is captured, and held while the stream runs, by the socket (the
    // route) and by a watch on tailscaled's word.
    const auto tailscale = std::make_shared<LocalApiTailscale>();
    return std::make_unique<MicrophoneStream>(
        std::make_unique<ServerCapture>(), std::make_shared<QtSerialQueue>("Ondrevo.microphone"),
        [tailscale](const std::string& host, std::uint16_t remotePort, std::uint16_t localPort) {
            return std::make_unique<TailscaleWatch>(
                std::make_unique<TailnetConnection>(host, remotePort, localPort), tailscale, host);
        },
        std::make_shared<QtMainQueue>(),
        std::make_unique<TailscaleTailnet>(tailscale, MicrophoneStream::port,
                                           MicrophoneStream::port));
}

} // namespace ondrevo
