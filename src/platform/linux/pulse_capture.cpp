/*
 * Records microphone audio by wrapping libpulse's callbacks in blocking calls: connect(),
 * readDefaultSource() and start() issue a request, then sleep on the mainloop until a callback
 * signals and the state can be checked again. The source name, sample spec and channel map found
 * by readDefaultSource() are kept and shape the stream that start() opens. From then on onRead()
 * passes the recorded bytes to the tap handler on the mainloop thread, until stop() takes down
 * stream, context and mainloop in that order.
 */
#include "platform/linux/pulse_capture.h"

#include "platform/error.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

namespace ondrevo {

namespace {

// A format with no counterpart gives nothing, which makes inputFormat() disconnect and report no
// format. The s24in32 cases are 24-bit samples held in 32-bit words, 4 bytes each where plain s24
// takes 3.
std::optional<SampleFormat> sampleFormatOf(pa_sample_format_t format)
{
    switch (format) {
    case PA_SAMPLE_U8:
        return SampleFormat::u8;
    case PA_SAMPLE_S16LE:
        return SampleFormat::s16le;
    case PA_SAMPLE_S16BE:
        return SampleFormat::s16be;
    case PA_SAMPLE_S24LE:
        return SampleFormat::s24le;
    case PA_SAMPLE_S24BE:
        return SampleFormat::s24be;
    case PA_SAMPLE_S24_32LE:
        return SampleFormat::s24in32le;
    case PA_SAMPLE_S24_32BE:
        return SampleFormat::s24in32be;
    case PA_SAMPLE_S32LE:
        return SampleFormat::s32le;
    case PA_SAMPLE_S32BE:
        return SampleFormat::s32be;
    case PA_SAMPLE_FLOAT32LE:
        return SampleFormat::float32le;
    case PA_SAMPLE_FLOAT32BE:
        return SampleFormat::float32be;
    default: // a-law, µ-law, invalid
        return std::nullopt;
    }
}

// Holds the mainloop lock for a scope; libpulse objects are touched only under it.
class Locked {
public:
    explicit Locked(pa_threaded_mainloop* mainloop) : mainloop_(mainloop)
    {
        pa_threaded_mainloop_lock(mainloop_);
    }
    ~Locked() { pa_threaded_mainloop_unlock(mainloop_); }
    // A copy would unlock the same mainloop a second time.
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    pa_threaded_mainloop* mainloop_;
};

// Waits, under the lock, until an operation has finished; its callback signals.
void await(pa_threaded_mainloop* mainloop, pa_operation* operation)
{
    // No operation means the request could not be issued; readDefaultSource() notices because the
    // field it reset beforehand is still unset.
    if (operation == nullptr) {
        return;
    }
    // The wait gives up the lock while it sleeps, which lets callbacks run, and holds it again on
    // return. Other signals on this mainloop wake it too, so the state is checked again each time.
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        pa_threaded_mainloop_wait(mainloop);
    }
    pa_operation_unref(operation);
}

} // namespace

PulseCapture::PulseCapture() = default;

PulseCapture::~PulseCapture()
{
    stop();
}

std::optional<AudioFormat> PulseCapture::inputFormat()
{
    // Once connected, each call reads the default source anew, so a changed default is picked up.
    // A failure releases everything, an open stream included.
    if (!connect() || !readDefaultSource()) {
        stop();
        return std::nullopt;
    }
    const auto format = sampleFormatOf(spec_.format);
    if (!format || spec_.rate == 0 || spec_.channels == 0) {
        stop();
        return std::nullopt;
    }
    return AudioFormat{static_cast<double>(spec_.rate), *format, spec_.channels};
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
    pa_threaded_mainloop_set_name(mainloop_, "Ondrevo.capture");
    if (pa_threaded_mainloop_start(mainloop_) < 0) {
        return false;
    }
    // The mainloop thread is already running, so the context is set up under the lock. Each return
    // releases it, which lets inputFormat() call stop() after a failure.
    Locked lock(mainloop_);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), "Ondrevo");
    if (context_ == nullptr) {
        return false;
    }
    pa_context_set_state_callback(context_, &PulseCapture::onContextState, this);
    // No autospawn: a missing audio server means no microphone, not a server started by us.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return false;
    }
    // The state is read before the first wait, so a change that has already happened is not
    // missed. The intermediate connecting states count as good and keep the loop waiting.
    while (true) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) {
            return true;
        }
        if (!PA_CONTEXT_IS_GOOD(state)) {
            return false;
        }
        pa_threaded_mainloop_wait(mainloop_);
    }
}

bool PulseCapture::readDefaultSource()
{
    Locked lock(mainloop_);
    // Cleared first, so that an empty name afterwards means the query failed or the server named
    // no default source.
    sourceName_.clear();
    await(mainloop_, pa_context_get_server_info(
                         context_,
                         [](pa_context*, const pa_server_info* info, void* self) {
                             auto* capture = static_cast<PulseCapture*>(self);
                             if (info != nullptr && info->default_source_name != nullptr) {
                                 capture->sourceName_ = info->default_source_name;
                             }
                             pa_threaded_mainloop_signal(capture->mainloop_, 0);
                         },
                         this));
    if (sourceName_.empty()) {
        return false;
    }

    // A zeroed spec has rate 0 and 0 channels, which pa_sample_spec_valid rejects, so a query
    // without an answer returns false and does not pass off an older spec as current.
    spec_ = {};
    await(mainloop_, pa_context_get_source_info_by_name(
                         context_, sourceName_.c_str(),
                         [](pa_context*, const pa_source_info* info, int eol, void* self) {
                             auto* capture = static_cast<PulseCapture*>(self);
                             // A successful query calls back once with the source and eol 0, then
                             // again with a positive eol and no info; a negative eol reports an
                             // error. Only the first may touch the stored spec.
                             if (eol == 0 && info != nullptr) {
                                 capture->spec_ = info->sample_spec;
                                 capture->channelMap_ = info->channel_map;
                             }
                             pa_threaded_mainloop_signal(capture->mainloop_, 0);
                         },
                         this));
    return pa_sample_spec_valid(&spec_) != 0;
}

void PulseCapture::installTap(std::uint32_t framesPerBuffer, TapHandler handler)
{
    // Only stored here: start() turns it into the fragment size, so a later change does not affect
    // a stream already open.
    framesPerBuffer_ = framesPerBuffer;
    handler_ = std::move(handler);
}

void PulseCapture::removeTap()
{
    handler_ = nullptr;
}

void PulseCapture::start()
{
    // After a successful inputFormat() the context exists, so the stream opens with the source and
    // spec found there. Otherwise, as after stop(), both are looked up here, and any failure is
    // reported as a refused connection.
    if (context_ == nullptr && (!connect() || !readDefaultSource())) {
        throw Error("PulseAudio", PA_ERR_CONNECTIONREFUSED, pa_strerror(PA_ERR_CONNECTIONREFUSED));
    }
    Locked lock(mainloop_);
    stream_ = pa_stream_new(context_, "Microphone", &spec_, &channelMap_);
    if (stream_ == nullptr) {
        throwStreamError();
    }
    pa_stream_set_state_callback(stream_, &PulseCapture::onStreamState, this);
    pa_stream_set_read_callback(stream_, &PulseCapture::onRead, this);

    // Fragments of the tap's size; the server adjusts its own latency to match.
    pa_buffer_attr attributes;
    // The largest value leaves a field to the server; tlength, prebuf and minreq matter only for
    // playback.
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    // Frames become bytes here: 1024 frames of 16-bit stereo, at 4 bytes a frame, ask for 4096
    // bytes.
    attributes.fragsize = static_cast<std::uint32_t>(framesPerBuffer_ * pa_frame_size(&spec_));
    if (pa_stream_connect_record(stream_, sourceName_.c_str(), &attributes,
                                 PA_STREAM_ADJUST_LATENCY) < 0) {
        throwStreamError();
    }
    while (true) {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY) {
            return;
        }
        if (!PA_STREAM_IS_GOOD(state)) {
            throwStreamError();
        }
        pa_threaded_mainloop_wait(mainloop_);
    }
}

void PulseCapture::throwStreamError()
{
    // This is the context's latest error, so it is read under the caller's lock before another
    // libpulse call can replace it. The exception unwinds start(), which releases the lock;
    // stream_ stays set until stop().
    const int error = pa_context_errno(context_);
    throw Error("PulseAudio", error, pa_strerror(error));
}

void PulseCapture::stop()
{
    if (mainloop_ == nullptr) {
        return;
    }
    {
        // The lock must end with this block: the mainloop thread needs it to finish, so joining
        // while holding it would deadlock. The tap handler must not call stop() either, since it
        // runs on the thread to be joined.
        Locked lock(mainloop_);
        if (stream_ != nullptr) {
            // Callbacks are removed first, so that disconnecting cannot call back into this
            // object.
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
    // Null makes a repeated stop(), such as the destructor's, return at once.
    mainloop_ = nullptr;
}

void PulseCapture::onContextState(pa_context*, void* self)
{
    pa_threaded_mainloop_signal(static_cast<PulseCapture*>(self)->mainloop_, 0);
}

void PulseCapture::onStreamState(pa_stream*, void* self)
{
    pa_threaded_mainloop_signal(static_cast<PulseCapture*>(self)->mainloop_, 0);
}

void PulseCapture::onRead(pa_stream* stream, std::size_t, void* self)
{
    auto* capture = static_cast<PulseCapture*>(self);
    // One callback may find several fragments queued, so it reads until none is left.
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
            return;
        }
        // No data with a size is a hole in the record: nothing to hand on.
        if (data != nullptr && capture->handler_) {
            // The bytes belong to libpulse and last only until the drop below, so the handler must
            // copy what it wants to keep. It runs with the mainloop lock held, so a slow handler
            // holds up stop().
            capture->handler_({static_cast<const std::uint8_t*>(data), bytes});
        }
        // A hole is dropped too; otherwise the next peek would return it again and the loop would
        // not advance.
        pa_stream_drop(stream);
    }
}

} // namespace ondrevo
