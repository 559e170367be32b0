#include "audio/microphone_stream.h"

#include "audio/sample_converter.h"
#include "platform/error.h"

#include <random>
#include <utility>
#include <vector>

namespace ondrevo {

namespace {

std::uint32_t drawSsrc()
{
    std::random_device device;
    std::uniform_int_distribution<std::uint32_t> draw(1, 4294967295u);
    return draw(device);
}

Error noMicrophone()
{
    return Error("Ondrevo", 1, "No microphone is available.");
}

} // namespace

// Everything the work queue owns; touched only by work items on that queue.
struct MicrophoneStream::WorkState {
    explicit WorkState(std::uint32_t ssrc) : packetiser(ssrc) {}

    RtpPacketiser packetiser;
    std::unique_ptr<DatagramConnection> connection;
};

MicrophoneStream::MicrophoneStream(std::unique_ptr<AudioCapture> engine,
                                   std::shared_ptr<SerialQueue> queue,
                                   DatagramConnectionFactory makeConnection,
                                   std::shared_ptr<MainQueue> mainQueue)
    : ssrc_(drawSsrc()), mainQueue_(std::move(mainQueue)),
      makeConnection_(std::move(makeConnection)), noticesOpen_(std::make_shared<bool>(true)),
      work_(std::make_shared<WorkState>(ssrc_)), queue_(std::move(queue)),
      engine_(std::move(engine))
{}

MicrophoneStream::~MicrophoneStream()
{
    if (started_) {
        stop();
    }
}

void MicrophoneStream::start(const std::string& host, FailureCallback onFailure)
{
    const auto input = engine_->inputFormat();
    if (!input || !(input->sampleRate > 0.0)) {
        throw noMicrophone();
    }
    std::shared_ptr<SampleConverter> converter = SampleConverter::make(*input);
    if (!converter) {
        throw noMicrophone();
    }
    started_ = true;

    // Reported on the work queue, delivered on the main thread. It holds the callback but
    // not the stream.
    DatagramConnection::FailureHandler onFailed =
        [mainQueue = mainQueue_, open = noticesOpen_,
         onFailure = std::move(onFailure)](const std::string& description) {
            mainQueue->async([open, onFailure, description] {
                if (*open) {
                    onFailure(description);
                }
            });
        };
    // The first item of the queue, so the connection is in place before any bytes arrive.
    queue_->async([state = std::weak_ptr<WorkState>(work_), make = makeConnection_, host,
                   onFailed = std::move(onFailed)]() mutable {
        const auto work = state.lock();
        if (!work) {
            return;
        }
        work->connection = make(host, port, port);
        if (!work->connection) {
            return;
        }
        work->packetiser.activate(*work->connection);
        work->connection->start(std::move(onFailed));
    });

    // On the capture thread: convert, then hand over; never send, never wait. A buffer whose
    // conversion gives nothing is dropped; an empty conversion is handed over all the same.
    engine_->installTap(framesPerBuffer, [converter, queue = std::weak_ptr<SerialQueue>(queue_),
                                          state = std::weak_ptr<WorkState>(work_)](
                                             std::span<const std::uint8_t> captured) {
        auto bytes = converter->convert(captured);
        if (!bytes) {
            return;
        }
        if (const auto target = queue.lock()) {
            target->async([state, bytes = std::move(*bytes)] {
                if (const auto work = state.lock()) {
                    work->packetiser.send(bytes);
                }
            });
        }
    });

    try {
        engine_->start();
    } catch (...) {
        stop();
        throw;
    }
}

void MicrophoneStream::stop()
{
    if (stopped_) {
        return;
    }
    stopped_ = true;
    *noticesOpen_ = false;
    engine_->stop();
    engine_->removeTap();
    // Behind every item the tap handed over; whatever runs after it finds nothing to send to.
    queue_->sync([work = work_.get()] {
        work->packetiser.reset();
        if (work->connection) {
            work->connection->cancel();
            work->connection.reset();
        }
    });
}

} // namespace ondrevo
