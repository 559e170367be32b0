#include "modules/microphone/pulse_capture.h"

#include "platform/error.h"

#include <algorithm>
#include <chrono>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop-api.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

namespace ondrevo {

namespace {

// What the stream records, whatever the source has: the server converts and resamples.
constexpr pa_sample_spec streamSpec{PA_SAMPLE_FLOAT32LE, 48000, 1};

// Holds the mainloop lock for a scope; libpulse objects are touched only under it.
class Locked {
public:
    explicit Locked(pa_threaded_mainloop* mainloop) : mainloop_(mainloop)
    {
        pa_threaded_mainloop_lock(mainloop_);
    }
    ~Locked() { pa_threaded_mainloop_unlock(mainloop_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    pa_threaded_mainloop* mainloop_;
};

} // namespace

PulseCapture::PulseCapture() : holes_(pa_frame_size(&streamSpec)) {}

bool PulseCapture::await(pa_operation* operation)
{
    if (operation == nullptr) {
        return false;
    }
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        if (timedOut_) {
            pa_operation_cancel(operation);
            pa_operation_unref(operation);
            return false;
        }
        pa_threaded_mainloop_wait(mainloop_);
    }
    pa_operation_unref(operation);
    return true;
}

PulseCapture::~PulseCapture()
{
    stop();
}

std::optional<AudioFormat> PulseCapture::inputFormat()
{
    if (!connect() || !readDefaultSource()) {
        stop();
        return std::nullopt;
    }
    return AudioFormat{static_cast<double>(streamSpec.rate), SampleFormat::float32le,
                       streamSpec.channels};
}

bool PulseCapture::connect()
{
    if (context_ != nullptr) {
        return true;
    }
    mainloop_ = pa_threaded_mainloop_new();
    if (mainloop_ == nullptr) {
        return false;
    }
    pa_threaded_mainloop_set_name(mainloop_, threadName);
    if (pa_threaded_mainloop_start(mainloop_) < 0) {
        return false;
    }
    Locked lock(mainloop_);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), "Ondrevo");
    if (context_ == nullptr) {
        return false;
    }
    pa_context_set_state_callback(context_, &PulseCapture::onContextState, this);
    // start() runs on the window's thread: a server that accepts the connection and then
    // never answers (hung, stopped) must not hold it. One deadline covers every answer that
    // starting needs; a timer on the mainloop wakes the waits below when it passes.
    timedOut_ = false;
    deadline_ = pa_context_rttime_new(context_, pa_rtclock_now() + answerTime,
                                      &PulseCapture::onDeadline, this);
    // No autospawn: a missing audio server means no microphone, not a server started by us.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return false;
    }
    while (true) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) {
            return true;
        }
        if (!PA_CONTEXT_IS_GOOD(state) || timedOut_) {
            return false;
        }
        pa_threaded_mainloop_wait(mainloop_);
    }
}

bool PulseCapture::readDefaultSource()
{
    Locked lock(mainloop_);
    sourceName_.clear();
    const bool answered = await(pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* self) {
            auto* capture = static_cast<PulseCapture*>(self);
            if (info != nullptr && info->default_source_name != nullptr) {
                capture->sourceName_ = info->default_source_name;
            }
            pa_threaded_mainloop_signal(capture->mainloop_, 0);
        },
        this));
    if (!answered || sourceName_.empty()) {
        return false;
    }

    sourceValid_ = false;
    const bool described = await(pa_context_get_source_info_by_name(
        context_, sourceName_.c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* self) {
            auto* capture = static_cast<PulseCapture*>(self);
            if (eol == 0 && info != nullptr) {
                capture->sourceValid_ = pa_sample_spec_valid(&info->sample_spec) != 0;
            }
            pa_threaded_mainloop_signal(capture->mainloop_, 0);
        },
        this));
    return described && sourceValid_;
}

void PulseCapture::start(FailureHandler onFailed)
{
    if (context_ == nullptr && (!connect() || !readDefaultSource())) {
        throw Error("PulseAudio", PA_ERR_CONNECTIONREFUSED, pa_strerror(PA_ERR_CONNECTIONREFUSED));
    }
    Locked lock(mainloop_);
    // The capture thread at real-time priority before any audio reaches it: how late it
    // wakes for a fragment is delay the pacer must add to every packet. Asked for from the
    // thread itself (a system call, or RTKit asked on a thread of its own), never waited
    // for under the lock that every callback of the stream needs.
    realtime().open();
    pa_mainloop_api_once(
        pa_threaded_mainloop_get_api(mainloop_),
        [](pa_mainloop_api*, void* self) {
            static_cast<PulseCapture*>(self)->realtime().raiseCurrent();
        },
        this);
    pa_channel_map mono{};
    pa_channel_map_init_mono(&mono);
    stream_ = pa_stream_new(context_, "Microphone", &streamSpec, &mono);
    if (stream_ == nullptr) {
        throwStreamError();
    }
    pa_stream_set_state_callback(stream_, &PulseCapture::onStreamState, this);
    pa_stream_set_read_callback(stream_, &PulseCapture::onRead, this);

    // Fragments of a quarter of a packet at the stream's rate, whatever the tap asked for.
    // A packet is complete only when the fragment holding its last sample arrives:
    // fragments of the source's own rate never divide a 48 kHz packet (but at 48 kHz
    // itself), so packets complete unevenly, late by up to a fragment, and the pacer holds
    // every packet back by the latest of that pattern; at the stream's rate they divide it,
    // and the stream resamples nothing itself. Measured beside each other in the same runs
    // (see bench/audio/run.sh): 2.5 ms at 48 kHz held packets least, at p99, quiet and
    // loaded; 2.5 ms of the source's rate (44.1 kHz) up to 3 ms longer; 5 ms fragments at
    // 48 kHz between the two; a whole packet (10 ms) made PulseAudio run its source at half
    // that and hand each fragment over in pieces of about a millisecond, the longest wait
    // of all. With an adjusted latency PulseAudio runs its source at the fragment's size
    // while this stream records; PipeWire's PulseAudio service does not go below its own
    // smallest quantum.
    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize =
        static_cast<std::uint32_t>(framesPerFragment * pa_frame_size(&streamSpec));
    // No device named: the stream records from the server's default source and follows the
    // server's choice when the default changes or the source goes away, as recording
    // programs do.
    if (pa_stream_connect_record(stream_, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
        throwStreamError();
    }
    while (true) {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY) {
            break;
        }
        if (!PA_STREAM_IS_GOOD(state)) {
            throwStreamError();
        }
        if (timedOut_) {
            throw Error("PulseAudio", PA_ERR_TIMEOUT, pa_strerror(PA_ERR_TIMEOUT));
        }
        pa_threaded_mainloop_wait(mainloop_);
    }
    freeDeadline();
    // From here on the end of the stream or of the server connection is a failure to report.
    holes_.reset();
    armFailure(std::move(onFailed));
}

void PulseCapture::freeDeadline()
{
    if (deadline_ != nullptr) {
        pa_threaded_mainloop_get_api(mainloop_)->time_free(deadline_);
        deadline_ = nullptr;
    }
}

void PulseCapture::throwStreamError()
{
    const int error = pa_context_errno(context_);
    throw Error("PulseAudio", error, pa_strerror(error));
}

void PulseCapture::stop()
{
    if (mainloop_ == nullptr) {
        return;
    }
    {
        Locked lock(mainloop_);
        disarmFailure();
        freeDeadline();
        if (stream_ != nullptr) {
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        if (context_ != nullptr) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
    }
    // Joins the mainloop thread: no callback of ours runs after this.
    pa_threaded_mainloop_stop(mainloop_);
    pa_threaded_mainloop_free(mainloop_);
    mainloop_ = nullptr;
    realtime().close();
}

void PulseCapture::onContextState(pa_context* context, void* self)
{
    auto* capture = static_cast<PulseCapture*>(self);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
        capture->reportFailure(serverStopped);
    }
    pa_threaded_mainloop_signal(capture->mainloop_, 0);
}

void PulseCapture::onStreamState(pa_stream* stream, void* self)
{
    auto* capture = static_cast<PulseCapture*>(self);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
        // A context that failed fails its streams too; the server is the one to name then.
        const bool serverGone = !PA_CONTEXT_IS_GOOD(pa_context_get_state(capture->context_));
        capture->reportFailure(serverGone ? serverStopped : sourceGone);
    }
    pa_threaded_mainloop_signal(capture->mainloop_, 0);
}

void PulseCapture::onDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self)
{
    auto* capture = static_cast<PulseCapture*>(self);
    capture->timedOut_ = true;
    pa_threaded_mainloop_signal(capture->mainloop_, 0);
}

void PulseCapture::onRead(pa_stream* stream, std::size_t, void* self)
{
    auto* capture = static_cast<PulseCapture*>(self);
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
            return;
        }
        // A hole is counted, and handed on as lost with the next data.
        if (const auto lostBefore = capture->holes_.peeked(data, bytes)) {
            // The time it reaches this client: later than its capture by the server's
            // latency, which is steady, and by this thread's wake-up, which the stream's
            // pacer measures.
            capture->deliver({static_cast<const std::uint8_t*>(data), bytes},
                             std::chrono::steady_clock::now(), *lostBefore);
        }
        pa_stream_drop(stream);
    }
}

} // namespace ondrevo
