#include "audio/microphone_stream.h"

#include "audio/packet_pacer.h"
#include "audio/sample_converter.h"
#include "platform/error.h"

#include <chrono>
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

// Everything the work queue owns; touched only by work items on that queue, once the
// constructor has set `self` and `queue`.
struct MicrophoneStream::WorkState {
    explicit WorkState(std::uint32_t ssrc)
        : packetiser(ssrc), pacer([] { return PacketPacer::Clock::now(); },
                                  [this](std::chrono::nanoseconds delay) { releaseAfter(delay); })
    {}

    // The pacer's timer, on the work thread; it finds nothing to do once the stream is gone.
    void releaseAfter(std::chrono::nanoseconds delay)
    {
        if (const auto target = queue.lock()) {
            target->after(delay, [state = self] {
                if (const auto work = state.lock()) {
                    work->pacer.release();
                }
            });
        }
    }

    std::weak_ptr<WorkState> self;
    std::weak_ptr<SerialQueue> queue;
    RtpPacketiser packetiser;
    PacketPacer pacer;
    std::unique_ptr<DatagramConnection> connection;
};

// The stream's one failure notice, on the main thread only: whichever of capture and
// connection reports first is delivered, nothing after that or after stop().
struct MicrophoneStream::Notice {
    bool open = true;
    FailureCallback onFailure;
};

MicrophoneStream::MicrophoneStream(std::unique_ptr<AudioCapture> engine,
                                   std::shared_ptr<SerialQueue> queue,
                                   DatagramConnectionFactory makeConnection,
                                   std::shared_ptr<MainQueue> mainQueue,
                                   std::unique_ptr<Tailnet> tailnet)
    : ssrc_(drawSsrc()), mainQueue_(std::move(mainQueue)),
      makeConnection_(std::move(makeConnection)), tailnet_(std::move(tailnet)),
      notice_(std::make_shared<Notice>()), work_(std::make_shared<WorkState>(ssrc_)),
      queue_(std::move(queue)), engine_(std::move(engine))
{
    work_->self = work_;
    work_->queue = queue_;
}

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
    // After the input's checks, so that a missing microphone is told as before; before the
    // tap, so that not one buffer is captured for a host the tailnet does not reach.
    // Reading the format may have reached the audio server; nothing of it may stay.
    if (!tailnet_->reaches(host)) {
        engine_->stop();
        throw Error("Ondrevo", 2, tailnetDoesNotReach(host));
    }
    started_ = true;
    notice_->onFailure = std::move(onFailure);

    // Reported on the work queue (the connection) or the capture thread (the audio server),
    // delivered on the main thread. It holds the callback but not the stream.
    const auto report = [mainQueue = mainQueue_, notice = notice_](const std::string& description) {
        mainQueue->async([notice, description] {
            if (notice->open) {
                notice->open = false;
                // The callback may release the stream; this item holds the notice alive.
                notice->onFailure(description);
            }
        });
    };
    DatagramConnection::FailureHandler onFailed = report;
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
        work->pacer.activate(*work->connection);
        work->packetiser.activate(work->pacer);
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
        engine_->start(report);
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
    notice_->open = false;
    engine_->stop();
    engine_->removeTap();
    // Behind every item the tap handed over; whatever runs after it finds nothing to send to.
    queue_->sync([work = work_.get()] {
        work->packetiser.reset();
        work->pacer.reset();
        if (work->connection) {
            work->connection->cancel();
            work->connection.reset();
        }
    });
}

} // namespace ondrevo
