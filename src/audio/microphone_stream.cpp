#include "audio/microphone_stream.h"

#include "audio/capture_ring.h"
#include "audio/packet_pacer.h"
#include "audio/sample_converter.h"
#include "platform/error.h"
#include "texts/sentences.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>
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
    return Error(Error::ondrevo, Error::noMicrophone, std::string(sentences::noMicrophone));
}

} // namespace

// What the tap handler holds: the ring it writes and the signal that wakes the work queue,
// both made at start, so that the capture thread allocates nothing and takes no lock.
struct MicrophoneStream::HandOff {
    HandOff(std::size_t capacity, std::size_t reserve) : ring(capacity, reserve) {}
    CaptureRing ring;
    std::shared_ptr<QueueSignal> signal;
};

// Everything the work queue owns; touched only by work items on that queue, once the
// constructor has set `self` and `queue`.
struct MicrophoneStream::WorkState {
    explicit WorkState(std::uint32_t ssrc)
        : packetiser(ssrc), pacer([] { return PacketPacer::Clock::now(); },
                                  [this](PacketPacer::Clock::time_point when) { releaseAt(when); })
    {}

    // A capture that stops delivering without a word (a server's node that stopped
    // processing, a source that hangs) leaves a stream that looks live and sends nothing;
    // this watch turns that into the stream's failure. It counts buffers written into the
    // ring rather than read from it, so a work thread that is held up does not count as
    // silence, and ticks rather than reading the clock, so that a process that was stopped
    // for a while loses at most a tick when it resumes.
    void watch()
    {
        if (!watching || !handOff) {
            return;
        }
        const std::uint64_t buffers = handOff->ring.buffers();
        if (buffers != watchedBuffers) {
            watchedBuffers = buffers;
            quietTicks = 0;
        } else if (++quietTicks >= MicrophoneStream::quietTicksToFail) {
            watching = false;
            report(sentences::microphoneStoppedDelivering);
            return;
        }
        if (const auto target = queue.lock()) {
            target->at(SerialQueue::Clock::now() + MicrophoneStream::watchTick, [state = self] {
                if (const auto work = state.lock()) {
                    work->watch();
                }
            });
        }
    }

    // The pacer's timer, on the work thread; it finds nothing to do once the stream is gone.
    void releaseAt(PacketPacer::Clock::time_point when)
    {
        if (const auto target = queue.lock()) {
            target->at(when, [state = self] {
                if (const auto work = state.lock()) {
                    work->pacer.release();
                }
            });
        }
    }

    // Every buffer the ring holds, in order, converted here rather than on the capture
    // thread: the resampler and the result's allocation cost the server's thread nothing.
    // A buffer whose conversion gives nothing is dropped; its frames count as lost, so that
    // the audio clock keeps its place.
    void drain()
    {
        if (!handOff || !converter) {
            return;
        }
        const AudioFormat& input = converter->inputFormat();
        const std::size_t frameBytes = input.bytesPerFrame();
        const double toOutput = SampleConverter::outputRate / input.sampleRate;
        while (const auto block = handOff->ring.read(buffer)) {
            const std::uint64_t frames = block->bytes.size() / frameBytes;
            lostInput += block->lostBefore / frameBytes;
            auto bytes = converter->convert(block->bytes);
            if (!bytes) {
                lostInput += frames;
                continue;
            }
            const auto lost = static_cast<std::uint64_t>(static_cast<double>(lostInput) * toOutput);
            lostInput = 0;
            packetiser.send(*bytes, CapturedBuffer{block->end, lost, frames, input.sampleRate});
        }
    }

    std::weak_ptr<WorkState> self;
    std::weak_ptr<SerialQueue> queue;
    std::shared_ptr<HandOff> handOff;
    // Handed over by the first work item; used on the work thread only.
    std::shared_ptr<SampleConverter> converter;
    std::vector<std::uint8_t> buffer; // one captured buffer at a time, kept between them
    std::uint64_t lostInput = 0;
    // The reporting path of the stream's failures, and the watch's own state.
    std::function<void(const std::string&)> report;
    bool watching = false;
    std::uint64_t watchedBuffers = 0;
    int quietTicks = 0;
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
    if (const auto refusal = tailnet_->refusal(host)) {
        engine_->stop();
        throw Error(Error::ondrevo, Error::tailnetRefused,
                    sentences::tailnetRefusal(*refusal, host));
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

    // Made here, on the main thread, before capture runs: half a second of steady capture, and
    // a reserve for the blocks of a source of a long fixed latency and a work thread held up
    // for seconds, which costs no memory until it is needed.
    const std::size_t bytesPerFrame = std::max<std::size_t>(input->bytesPerFrame(), 1);
    auto handOff = std::make_shared<HandOff>(
        static_cast<std::size_t>(input->sampleRate * ringSeconds) * bytesPerFrame,
        static_cast<std::size_t>(input->sampleRate * reserveSeconds) * bytesPerFrame);
    handOff->signal = queue_->signal([state = std::weak_ptr<WorkState>(work_)] {
        if (const auto work = state.lock()) {
            work->drain();
        }
    });

    // The first item of the queue, so the connection is in place before any bytes arrive.
    queue_->async([state = std::weak_ptr<WorkState>(work_), make = makeConnection_, host,
                   onFailed = std::move(onFailed), handOff, report,
                   converter = std::move(converter)]() mutable {
        const auto work = state.lock();
        if (!work) {
            return;
        }
        work->handOff = handOff;
        work->report = report;
        work->converter = std::move(converter);
        work->connection = make(host, port, port);
        if (!work->connection) {
            return;
        }
        work->pacer.activate(*work->connection);
        work->packetiser.activate(work->pacer);
        work->connection->start(std::move(onFailed));
    });

    // On the capture thread: a copy into the ring and a wake-up, nothing that can wait or
    // allocate. A ring full to its reserve drops the buffer and counts it.
    engine_->installTap(framesPerBuffer,
                        [handOff, frameBytes = input->bytesPerFrame()](
                            std::span<const std::uint8_t> captured,
                            std::chrono::steady_clock::time_point end, std::uint64_t lostBefore) {
                            handOff->ring.write(captured, end, lostBefore * frameBytes);
                            handOff->signal->raise();
                        });

    try {
        engine_->start(report);
    } catch (...) {
        stop();
        throw;
    }
    // Once capture runs: what it took to start is not silence.
    queue_->async([state = std::weak_ptr<WorkState>(work_)] {
        if (const auto work = state.lock()) {
            work->watching = true;
            work->watch();
        }
    });
    // The pacing and sending thread at real-time priority where the system grants it, below
    // the audio server's own threads: on a busy machine it then still wakes on time for each
    // slot. Refused, the stream runs as it is.
    queue_->async([engine = engine_.get()] { engine->raiseThread(); });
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
        work->watching = false;
        work->packetiser.reset();
        work->pacer.reset();
        if (work->connection) {
            work->connection->cancel();
            work->connection.reset();
        }
    });
}

} // namespace ondrevo
