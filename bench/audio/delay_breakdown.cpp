// Where the microphone stream's delay goes, stage by stage, on the default source of the
// running audio server. It runs the application's own stream (MicrophoneStream on the
// system's capture and work queue) for some seconds, with a thin recording layer around
// the capture, the work queue and the connection, which sends nothing:
//
//   fragment          what the audio server hands over at a time, in ms of audio, and how
//                     evenly it arrives (the spread of arrival intervals); libpulse cuts a
//                     fragment into the server's memory blocks, the buffers;
//   resampler         what the converter holds back (input it has taken but not yet given
//                     out) plus the shift of an impulse through it (its filter's delay);
//   fill              how long, in audio time, the samples of a packet wait on average from
//                     their capture until the converted output completes the packet: the
//                     10 ms packet, and what a fragment longer than the rest of the packet
//                     adds;
//   conversion        the capture thread's work on one buffer (now a copy into the ring);
//   hand-over         from the buffer reaching the capture thread to the work thread taking
//                     it up, woken by the stream's signal;
//   pacer hold        from the packet being complete on the work thread to its send, and
//                     the spread of packet intervals it takes out (p99 as complete, as sent).
//
// The audio server's own share (its source's latency) is not seen from here: it is what the
// benchmark's click latency shows beyond these.
//
//   delay_breakdown [--seconds S] [--trace FILE]
//
// --trace writes, for each packet, when it was complete and when it left.
//
// Prints "name value" lines; nothing is asserted.

#include "audio/microphone_stream.h"
#include "audio/rtp_packetiser.h"
#include "audio/sample_converter.h"
#include "audio/stream_format.h"
#include "modules/microphone/pulse_capture.h"
#include "modules/microphone/qt_serial_queue.h"
#include "platform/qt/qt_main_queue.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double streamRate = ondrevo::stream_format::rate;
constexpr double framesPerMs = streamRate / 1000.0;

// The datagrams go to a recording of this process, not to a network: any host will do.
struct Anywhere final : ondrevo::Tailnet {
    bool reaches(const std::string&) override { return true; }
};

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return std::nan("");
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

// What the three recording layers see, sized before the stream starts so that nothing moves
// while threads write into it. Each field is written on one thread only (noted), and read on
// the main thread after the stream has stopped.
struct Record {
    struct Buffer {
        Clock::time_point arrival;    // capture thread
        Clock::duration handling{};   // capture thread: the stream's own tap handler
        std::size_t frames = 0;       // capture thread
        std::size_t outputFrames = 0; // capture thread, from a converter of its own
        Clock::time_point run;        // work thread
    };
    explicit Record(std::size_t capacity) : buffers(capacity), sent(capacity) {}
    std::vector<Buffer> buffers;
    std::atomic<std::size_t> arrived{0}; // capture thread; read on the work thread
    std::size_t ran = 0;                 // work thread
    std::vector<Clock::time_point> sent; // work thread
    std::size_t sentCount = 0;           // work thread
};

// The capture, with every buffer timed on its way into the stream's tap handler. A converter
// of the same format, run beside the stream's own, tells how many output frames each buffer
// gave, so that a packet can be matched to the buffer that completed it.
class TimedCapture final : public ondrevo::AudioCapture {
public:
    explicit TimedCapture(Record& record) : record_(record) {}

    std::optional<ondrevo::AudioFormat> inputFormat() override
    {
        format_ = inner_.inputFormat();
        if (format_) {
            twin_ = ondrevo::SampleConverter::make(*format_);
        }
        return format_;
    }
    const std::optional<ondrevo::AudioFormat>& format() const { return format_; }
    void installTap(std::uint32_t framesPerBuffer, TapHandler handler) override
    {
        inner_.installTap(framesPerBuffer, [this, handler = std::move(handler)](
                                               std::span<const std::uint8_t> frames,
                                               Clock::time_point end, std::uint64_t lostBefore) {
            const std::size_t index = record_.arrived.load();
            if (index == record_.buffers.size()) {
                handler(frames, end, lostBefore);
                return;
            }
            Record::Buffer& buffer = record_.buffers[index];
            buffer.arrival = Clock::now();
            buffer.frames = frames.size() / format_->bytesPerFrame();
            const auto twin = twin_->convert(frames);
            buffer.outputFrames = twin ? twin->size() / 2 : 0;
            // Published before the stream's own hand-over raises its
            // signal, so that the wake-up it causes counts this buffer.
            record_.arrived.store(index + 1);
            const auto start = Clock::now();
            handler(frames, end, lostBefore);
            buffer.handling = Clock::now() - start;
        });
    }
    void removeTap() override { inner_.removeTap(); }
    bool raiseThread() override { return inner_.raiseThread(); }
    void start(FailureHandler onFailed) override { inner_.start(std::move(onFailed)); }
    void stop() override { inner_.stop(); }

private:
    Record& record_;
    ondrevo::PulseCapture inner_;
    std::optional<ondrevo::AudioFormat> format_;
    std::unique_ptr<ondrevo::SampleConverter> twin_;
};

// The work queue, with the moment the work thread takes each buffer up.
class TimedQueue final : public ondrevo::SerialQueue {
public:
    explicit TimedQueue(Record& record) : record_(record), inner_("Ondrevo.microphone") {}

    void async(std::function<void()> work) override { inner_.async(std::move(work)); }
    void sync(std::function<void()> work) override { inner_.sync(std::move(work)); }
    void at(Clock::time_point when, std::function<void()> work) override
    {
        inner_.at(when, std::move(work));
    }
    std::shared_ptr<ondrevo::QueueSignal> signal(std::function<void()> onRaised) override
    {
        return inner_.signal([this, onRaised = std::move(onRaised)] {
            // One wake-up takes up every buffer that arrived since the last.
            const auto now = Clock::now();
            const std::size_t arrived = record_.arrived.load();
            while (record_.ran < arrived) {
                record_.buffers[record_.ran++].run = now;
            }
            onRaised();
        });
    }

private:
    Record& record_;
    ondrevo::QtSerialQueue inner_;
};

class RecordingConnection final : public ondrevo::DatagramConnection {
public:
    explicit RecordingConnection(Record& record) : record_(record) {}
    void start(FailureHandler) override {}
    void cancel() override {}
    void send(std::span<const std::uint8_t>) override
    {
        if (record_.sentCount < record_.sent.size()) {
            record_.sent[record_.sentCount++] = Clock::now();
        }
    }

private:
    Record& record_;
};

// What the converter holds back, and the shift of an impulse through it, for buffers of
// `frames` frames of `format`: both in ms.
std::pair<double, double> resamplerDelay(const ondrevo::AudioFormat& format, std::size_t frames)
{
    auto converter = ondrevo::SampleConverter::make(format);
    const std::size_t frameBytes = format.bytesPerFrame();
    const std::size_t buffers = 200;
    const std::size_t impulseAt = 100 * frames + frames / 2;
    std::vector<double> held;
    std::vector<double> output;
    std::size_t input = 0;
    for (std::size_t b = 0; b < buffers; ++b) {
        std::vector<std::uint8_t> bytes(frames * frameBytes, 0);
        if (impulseAt >= input && impulseAt < input + frames) {
            // A full-scale sample in every channel: float 0.5 as little-endian bytes, or
            // the top byte of any other little- or big-endian integer format.
            const std::size_t at = (impulseAt - input) * frameBytes;
            for (std::size_t i = 0; i < frameBytes; ++i) {
                const bool floatLittle = format.sampleFormat == ondrevo::SampleFormat::float32le;
                bytes[at + i] =
                    static_cast<std::uint8_t>(floatLittle ? (i % 4 == 3 ? 0x3F : 0) : 0x40);
            }
        }
        const auto converted = converter->convert(bytes);
        input += frames;
        if (!converted) {
            continue;
        }
        for (std::size_t i = 0; i + 1 < converted->size(); i += 2) {
            output.push_back(static_cast<std::int16_t>((*converted)[i] << 8 | (*converted)[i + 1]));
        }
        if (b >= 10) {
            held.push_back(static_cast<double>(input) * streamRate / format.sampleRate -
                           static_cast<double>(output.size()));
        }
    }
    std::size_t peak = 0;
    for (std::size_t i = 0; i < output.size(); ++i) {
        if (std::abs(output[i]) > std::abs(output[peak])) {
            peak = i;
        }
    }
    const double expected = static_cast<double>(impulseAt) * streamRate / format.sampleRate;
    return {percentile(held, 0.5) / framesPerMs,
            (static_cast<double>(peak) - expected) / framesPerMs};
}

} // namespace

int main(int argc, char* argv[])
{
    double seconds = 10;
    std::string trace;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--seconds") {
            seconds = std::stod(argv[i + 1]);
        } else if (std::string(argv[i]) == "--trace") {
            trace = argv[i + 1];
        }
    }
    QCoreApplication app(argc, argv);
    // Room for buffers as short as a millisecond.
    Record record(static_cast<std::size_t>((seconds + 5) * 1000));
    auto capture = std::make_unique<TimedCapture>(record);
    TimedCapture* timed = capture.get();
    ondrevo::MicrophoneStream stream(
        std::move(capture), std::make_shared<TimedQueue>(record),
        [&record](const std::string&, std::uint16_t, std::uint16_t) {
            return std::make_unique<RecordingConnection>(record);
        },
        std::make_shared<ondrevo::QtMainQueue>(), std::make_unique<Anywhere>());
    try {
        stream.start("127.0.0.1", [](const std::string& text) {
            std::fprintf(stderr, "delay_breakdown: %s\n", text.c_str());
        });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "delay_breakdown: %s\n", e.what());
        return 1;
    }
    QTimer::singleShot(static_cast<int>(seconds * 1000), &app, &QCoreApplication::quit);
    app.exec();
    stream.stop();
    const auto& format = timed->format();

    // The first second settles (the server's first fragments, the pacer's grid); what
    // follows is steady streaming.
    const std::size_t count = std::min(record.ran, record.buffers.size());
    // libpulse hands a fragment over as the server's memory blocks, each its own buffer, one
    // right after the other: buffers less than half a millisecond apart are one delivery.
    std::vector<double> fragment, interval, handling, handover, buffers;
    double delivery = 0;
    Clock::time_point deliveredAt{};
    std::vector<Clock::time_point> formed;
    std::vector<double> fill;
    std::size_t cumulative = 0;
    const auto settled =
        count > 0 ? record.buffers.front().arrival + std::chrono::seconds(1) : Clock::time_point{};
    for (std::size_t i = 0; i < count; ++i) {
        const auto& b = record.buffers[i];
        cumulative += b.outputFrames;
        constexpr std::size_t packet = ondrevo::RtpPacketiser::samplesPerPacket;
        while ((formed.size() + 1) * packet <= cumulative) {
            // The packet's samples waited, on average, from their middle to the end of the
            // converted output that completed it.
            if (b.arrival >= settled) {
                fill.push_back((static_cast<double>(cumulative - formed.size() * packet) -
                                (packet - 1) / 2.0) /
                               framesPerMs);
            }
            formed.push_back(b.run);
        }
        if (b.arrival < settled) {
            continue;
        }
        const double audioMs = static_cast<double>(b.frames) * 1000.0 / format->sampleRate;
        if (i > 0 && b.arrival - record.buffers[i - 1].arrival >= std::chrono::microseconds(500)) {
            if (deliveredAt != Clock::time_point{}) {
                fragment.push_back(delivery);
                interval.push_back(ms(b.arrival - deliveredAt));
            }
            deliveredAt = b.arrival;
            delivery = 0;
        }
        delivery += audioMs;
        buffers.push_back(audioMs);
        handling.push_back(ms(b.handling));
        handover.push_back(ms(b.run - b.arrival));
    }
    if (!trace.empty()) {
        // One line a packet: when it was complete and when it left, in ms from the first.
        std::FILE* out = std::fopen(trace.c_str(), "w");
        for (std::size_t k = 0; out != nullptr && k < std::min(formed.size(), record.sentCount);
             ++k) {
            std::fprintf(out, "%.3f %.3f\n", ms(formed[k] - formed.front()),
                         ms(record.sent[k] - formed.front()));
        }
        if (out != nullptr) {
            std::fclose(out);
        }
    }
    std::vector<double> hold, formedInterval, sentInterval;
    for (std::size_t k = 0; k < std::min(formed.size(), record.sentCount); ++k) {
        if (formed[k] >= settled && k > 0) {
            hold.push_back(ms(record.sent[k] - formed[k]));
            formedInterval.push_back(ms(formed[k] - formed[k - 1]));
            sentInterval.push_back(ms(record.sent[k] - record.sent[k - 1]));
        }
    }
    const double fragmentMs = percentile(fragment, 0.5);
    const double bufferMs = percentile(buffers, 0.5);
    const auto [heldMs, shiftMs] =
        resamplerDelay(*format, static_cast<std::size_t>(bufferMs * format->sampleRate / 1000.0));
    const double fillMs = percentile(fill, 0.5);

    std::printf("source_rate %.0f\n", format->sampleRate);
    std::printf("fragment_p50_ms %.2f\n", fragmentMs);
    std::printf("buffer_p50_ms %.2f\n", bufferMs);
    std::printf("fragment_interval_p01_ms %.2f\n", percentile(interval, 0.01));
    std::printf("fragment_interval_p50_ms %.2f\n", percentile(interval, 0.5));
    std::printf("fragment_interval_p99_ms %.2f\n", percentile(interval, 0.99));
    std::printf("fill_p50_ms %.2f\n", fillMs);
    std::printf("resampler_held_ms %.2f\n", heldMs);
    std::printf("resampler_impulse_shift_ms %.2f\n", shiftMs);
    std::printf("conversion_p50_ms %.3f\n", percentile(handling, 0.5));
    std::printf("handover_p50_ms %.3f\n", percentile(handover, 0.5));
    std::printf("handover_p99_ms %.3f\n", percentile(handover, 0.99));
    std::printf("packet_interval_p99_ms %.2f (complete) %.2f (sent)\n",
                percentile(formedInterval, 0.99), percentile(sentInterval, 0.99));
    std::printf("pacer_hold_p50_ms %.2f\n", percentile(hold, 0.5));
    std::printf("pacer_hold_p99_ms %.2f\n", percentile(hold, 0.99));
    std::printf("sum_p50_ms %.2f\n", fillMs + heldMs + std::max(0.0, shiftMs) +
                                         percentile(handover, 0.5) + percentile(hold, 0.5));
    std::printf("packets %zu\n", record.sentCount);
    return 0;
}
