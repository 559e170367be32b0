#include "modules/microphone/pipewire_capture.h"

#include "audio/stream_format.h"
#include "modules/microphone/loop_thread.h"
#include "platform/error.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/result.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ondrevo {

namespace {

// Holds the thread loop's lock for a scope; libpipewire objects are touched only under it.
class Locked {
public:
    explicit Locked(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
    ~Locked() { pw_thread_loop_unlock(loop_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    pw_thread_loop* loop_;
};

// Whether anything listens on the unix socket at `path`: a connection taken, or one the
// listener will take (its backlog full). What cannot be tried counts as listening.
bool listening(const std::string& path)
{
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) {
        return true;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return true;
    }
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const bool taken = result == 0 || errno == EAGAIN || errno == EINPROGRESS;
    ::close(fd);
    return taken;
}

// Whether a PipeWire daemon may answer where libpipewire would connect: the remote named by
// PIPEWIRE_REMOTE (default "pipewire-0"), an absolute path as it is, otherwise in the runtime
// directory (PIPEWIRE_RUNTIME_DIR, else XDG_RUNTIME_DIR, else USERPROFILE). Only a sure "no"
// counts: a name this does not understand, or any directory of the list where one answers,
// lets libpipewire decide. Without a daemon this spares the context, whose configuration
// and plugins keep about a MiB of resident memory for good.
bool daemonMayAnswer()
{
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    const std::string_view name = remote != nullptr && *remote != '\0' ? remote : "pipewire-0";
    if (name.find_first_of("[]{},\"= \t") != std::string_view::npos) {
        return true;
    }
    if (name.front() == '/') {
        return listening(std::string(name));
    }
    for (const char* variable : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR", "USERPROFILE"}) {
        const char* dir = std::getenv(variable);
        if (dir != nullptr && *dir != '\0' &&
            listening(std::string(dir) + "/" + std::string(name))) {
            return true;
        }
    }
    return false;
}

constexpr double captureRate = stream_format::rate;
constexpr std::uint32_t captureChannels = 1;

// libpipewire's and SPA's C macros (0.3's methods among them, which later releases make
// inline functions) cast in C's way, use GNU statement expressions and compound literals;
// they are used only through these.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#if defined(__clang__)
#pragma GCC diagnostic ignored "-Wgnu-statement-expression"
#pragma GCC diagnostic ignored "-Wc99-extensions"
#endif
Error pipeWireError(int result, const std::string& text = {})
{
    return Error("PipeWire", -result, text.empty() ? spa_strerror(result) : text);
}

// The one format the stream takes, built into `storage`.
const spa_pod* captureFormat(std::uint8_t* storage, std::uint32_t size)
{
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, size);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32_LE;
    info.rate = static_cast<std::uint32_t>(captureRate);
    info.channels = captureChannels;
    info.position[0] = SPA_AUDIO_CHANNEL_MONO;
    return spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info);
}

int coreSync(pw_core* core)
{
    return pw_core_sync(core, PW_ID_CORE, 0);
}

void listen(pw_core* core, spa_hook* hook, const pw_core_events* events, void* data)
{
    pw_core_add_listener(core, hook, events, data);
}

void listen(pw_registry* registry, spa_hook* hook, const pw_registry_events* events, void* data)
{
    pw_registry_add_listener(registry, hook, events, data);
}

void listen(pw_metadata* metadata, spa_hook* hook, const pw_metadata_events* events, void* data)
{
    pw_metadata_add_listener(metadata, hook, events, data);
}

pw_registry* registryOf(pw_core* core)
{
    return pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
}

spa_source* addTimer(pw_loop* loop, spa_source_timer_func_t onTimer, void* data)
{
    return pw_loop_add_timer(loop, onTimer, data);
}

void armTimer(pw_loop* loop, spa_source* timer, std::chrono::nanoseconds after)
{
    // A zero time disarms it.
    timespec value{};
    value.tv_sec = static_cast<time_t>(after.count() / 1'000'000'000);
    value.tv_nsec = static_cast<long>(after.count() % 1'000'000'000);
    pw_loop_update_timer(loop, timer, &value, nullptr, false);
}

void destroyTimer(pw_loop* loop, spa_source* timer)
{
    pw_loop_destroy_source(loop, timer);
}

pw_metadata* bindMetadata(pw_registry* registry, std::uint32_t id)
{
    return static_cast<pw_metadata*>(
        pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
}

// The loop that runs a connected stream's process callback.
pw_loop* dataLoopOf(pw_stream* stream, pw_context* context)
{
#if PW_CHECK_VERSION(1, 1, 0)
    // A context may run several data loops; the stream says which is its own.
    static_cast<void>(context);
    return pw_stream_get_data_loop(stream);
#else
    // Before 1.1 a context has one data loop, which runs every stream's.
    static_cast<void>(stream);
    pw_data_loop* loop = pw_context_get_data_loop(context);
    return loop != nullptr ? pw_data_loop_get_loop(loop) : nullptr;
#endif
}
#pragma GCC diagnostic pop

// The library this process runs with (0.3.65 has no call that compares it).
bool libraryAtLeast(int major, int minor, int micro)
{
    int have[3] = {0, 0, 0};
    std::sscanf(pw_get_library_version(), "%d.%d.%d", &have[0], &have[1], &have[2]);
    const int want[3] = {major, minor, micro};
    return !std::lexicographical_compare(have, have + 3, want, want + 3);
}

// The priority that libpipewire's own real-time module gives a client's data thread by
// default, and so the one it had while that module raised it: 88, and from 1.1.81 on 83,
// below the daemon's own 88.
int dataThreadPriority()
{
    return libraryAtLeast(1, 1, 81) ? 83 : 88;
}

// Event tables with only the events this capture takes; the rest stay null.
template <typename Events, typename Fill> const Events* eventTable(Fill fill)
{
    static const Events events = [&] {
        Events table{};
        fill(table);
        return table;
    }();
    return &events;
}

} // namespace

struct PipeWireCapture::Events {
    static void coreDone(void* data, std::uint32_t id, int seq)
    {
        auto* capture = static_cast<PipeWireCapture*>(data);
        if (id == PW_ID_CORE && seq == capture->pendingSync_) {
            capture->synced_ = true;
            pw_thread_loop_signal(capture->loop_, false);
        }
    }

    static void coreError(void* data, std::uint32_t id, int, int, const char*)
    {
        // Errors about one object of ours (a refused bind) come with its id; only the core's
        // own mean the connection is gone.
        if (id != PW_ID_CORE) {
            return;
        }
        auto* capture = static_cast<PipeWireCapture*>(data);
        capture->broken_ = true;
        capture->reportFailure(serverStopped);
        pw_thread_loop_signal(capture->loop_, false);
    }

    static void global(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                       const spa_dict* props)
    {
        auto* capture = static_cast<PipeWireCapture*>(data);
        if (capture->metadata_ != nullptr || std::strcmp(type, PW_TYPE_INTERFACE_Metadata) != 0) {
            return;
        }
        // The session manager keeps the defaults in the metadata named "default".
        const char* name = spa_dict_lookup(props, PW_KEY_METADATA_NAME);
        if (name == nullptr || std::strcmp(name, "default") != 0) {
            return;
        }
        capture->metadata_ = bindMetadata(capture->registry_, id);
        if (capture->metadata_ != nullptr) {
            listen(capture->metadata_, &capture->metadataListener_,
                   eventTable<pw_metadata_events>([](pw_metadata_events& events) {
                       events.version = PW_VERSION_METADATA_EVENTS;
                       events.property = &Events::metadataProperty;
                   }),
                   capture);
        }
    }

    static int metadataProperty(void* data, std::uint32_t subject, const char* key, const char*,
                                const char* value)
    {
        auto* capture = static_cast<PipeWireCapture*>(data);
        // A null key clears every entry; a null value clears this one.
        if (key == nullptr) {
            capture->hasDefaultSource_ = false;
        } else if (subject == PW_ID_CORE && std::strcmp(key, "default.audio.source") == 0) {
            capture->hasDefaultSource_ = value != nullptr && value[0] != '\0';
        }
        return 0;
    }

    static void streamState(void* data, pw_stream_state, pw_stream_state state, const char* error)
    {
        auto* capture = static_cast<PipeWireCapture*>(data);
        capture->streamState_ = state;
        if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
            capture->streamError_ = error != nullptr ? error : "";
            // The core's error comes first when the daemon went away.
            capture->reportFailure(capture->broken_ ? serverStopped : sourceGone);
        } else if (capture->running()) {
            // Paused while running: nothing links the stream to a source any more.
            capture->watchLinks(state == PW_STREAM_STATE_STREAMING);
        }
        pw_thread_loop_signal(capture->loop_, false);
    }

    static void unlinked(void* data, std::uint64_t)
    {
        static_cast<PipeWireCapture*>(data)->reportFailure(sourceGone);
    }

    static void raiseLater(void* data, std::uint64_t)
    {
        auto* capture = static_cast<PipeWireCapture*>(data);
        if (capture->stream_ != nullptr && !capture->raiseDataThread()) {
            armTimer(pw_thread_loop_get_loop(capture->loop_), capture->raising_, raiseRetryTime);
        }
    }

    // On the data thread, once per graph cycle: hands each captured buffer to the tap and
    // gives it back at once. Real-time: nothing here may wait or allocate.
    static void process(void* data)
    {
        auto* capture = static_cast<PipeWireCapture*>(data);
        const Cycle cycle = cycleOf(capture->stream_);
        // The frames of this cycle's buffers; the graph's timeline tells what came before
        // them, once they are counted.
        constexpr std::size_t most = 16;
        pw_buffer* buffers[most];
        std::size_t count = 0;
        std::uint64_t frames = 0;
        while (count < most) {
            pw_buffer* buffer = pw_stream_dequeue_buffer(capture->stream_);
            if (buffer == nullptr) {
                break;
            }
            buffers[count++] = buffer;
            frames += captured(buffer).size() / (sizeof(float) * captureChannels);
        }
        std::uint64_t lost = 0;
        if (cycle.tickRate > 0) {
            lost =
                capture->gaps_.cycle(cycle.ticks, cycle.nowNs, cycle.tickRate, frames, captureRate);
        }
        for (std::size_t i = 0; i < count; ++i) {
            const auto bytes = captured(buffers[i]);
            if (!bytes.empty()) {
                capture->deliver(bytes, cycle.end, lost);
                lost = 0;
            }
            pw_stream_queue_buffer(capture->stream_, buffers[i]);
        }
    }

    // The bytes a buffer carries, within its plane.
    static std::span<const std::uint8_t> captured(const pw_buffer* buffer)
    {
        const spa_buffer* spa = buffer->buffer;
        if (spa->n_datas == 0 || spa->datas[0].data == nullptr || spa->datas[0].chunk == nullptr) {
            return {};
        }
        const spa_data& plane = spa->datas[0];
        const std::uint32_t offset = std::min(plane.chunk->offset, plane.maxsize);
        const std::uint32_t size = std::min(plane.chunk->size, plane.maxsize - offset);
        return {static_cast<const std::uint8_t*>(plane.data) + offset, size};
    }
};

PipeWireCapture::PipeWireCapture() = default;

PipeWireCapture::Cycle PipeWireCapture::cycleOf(pw_stream* stream)
{
    // The graph's time of this cycle less the delay from the source: when the buffer's last
    // frame was captured, on the monotonic clock, which is steady_clock's on Linux.
    pw_time time{};
    if (pw_stream_get_time_n(stream, &time, sizeof time) < 0 || time.now <= 0) {
        return {std::chrono::steady_clock::now()};
    }
    std::int64_t delay = 0;
    if (time.rate.denom > 0 && time.delay > 0) {
        delay = time.delay * std::int64_t{1'000'000'000} * time.rate.num / time.rate.denom;
    }
    Cycle cycle{std::chrono::steady_clock::time_point(std::chrono::nanoseconds(time.now - delay))};
    if (time.rate.num > 0 && time.rate.denom > 0) {
        cycle.ticks = time.ticks;
        cycle.nowNs = time.now;
        cycle.tickRate = static_cast<double>(time.rate.denom) / time.rate.num;
    }
    return cycle;
}

PipeWireCapture::~PipeWireCapture()
{
    stop();
}

template <typename Done> bool PipeWireCapture::await(Done done)
{
    while (!done()) {
        if (broken_ || pw_thread_loop_timed_wait_full(loop_, &deadline_) == -ETIMEDOUT) {
            return done();
        }
    }
    return true;
}

bool PipeWireCapture::roundTrip()
{
    synced_ = false;
    pendingSync_ = coreSync(core_);
    return await([this] { return synced_; });
}

PipeWireCapture::Reach PipeWireCapture::connect()
{
    if (core_ != nullptr) {
        return Reach::answered;
    }
    if (!daemonMayAnswer()) {
        return Reach::absent;
    }
    pw_init(nullptr, nullptr);
    loop_ = pw_thread_loop_new(threadName, nullptr);
    if (loop_ == nullptr) {
        return Reach::absent;
    }
    // The plain client configuration, without libpipewire's own real-time module: that
    // module asks the desktop portal and RTKit over D-Bus while the context is made, on this
    // thread and with no bound, so that a system bus that takes the connection and never
    // answers would hold it for good. start() raises the data thread itself instead, as it
    // does the stream's other threads, asking the bus on a thread of its own. Before 1.3.81
    // only client-rt.conf loads that module; from 1.3.81 on the plain one does, but where
    // the context says "module.rt = false".
    pw_properties* props =
        pw_properties_new(PW_KEY_APP_NAME, "Ondrevo", "module.rt", "false", nullptr);
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), props, 0);
    if (context_ == nullptr || pw_thread_loop_start(loop_) < 0) {
        stop();
        return Reach::absent;
    }
    // From 1.1 on the data loop's thread starts when something first asks for the loop:
    // asked now, it has begun to run its loop by the time start() looks for it, after the
    // round trips between. A loop that has not, runs what is invoked on the asking thread.
    pw_context_get_data_loop(context_);
    Reach reach = Reach::absent;
    {
        Locked lock(loop_);
        // start() runs on the window's thread: a daemon that takes the connection and then
        // never answers (hung, stopped) must not hold it. One deadline covers every answer
        // that starting needs.
        const auto bound = std::chrono::nanoseconds(answerTime).count();
        pw_thread_loop_get_time(loop_, &deadline_, bound);
        // Connecting the socket is immediate: no daemon, no core.
        core_ = pw_context_connect(context_, nullptr, 0);
        if (core_ != nullptr) {
            listen(core_, &coreListener_, eventTable<pw_core_events>([](pw_core_events& events) {
                       events.version = PW_VERSION_CORE_EVENTS;
                       events.done = &Events::coreDone;
                       events.error = &Events::coreError;
                   }),
                   this);
            // A connection closed at once is as good as none.
            reach = roundTrip() ? Reach::answered : broken_ ? Reach::absent : Reach::silent;
        }
    }
    if (reach != Reach::answered) {
        stop();
    }
    return reach;
}

std::optional<AudioFormat> PipeWireCapture::inputFormat()
{
    if (connect() != Reach::answered || !readDefaultSource()) {
        stop();
        return std::nullopt;
    }
    // What the stream asks PipeWire for, whatever the source: its adapter converts.
    return AudioFormat{captureRate, SampleFormat::float32le, captureChannels};
}

bool PipeWireCapture::readDefaultSource()
{
    Locked lock(loop_);
    hasDefaultSource_ = false;
    registry_ = registryOf(core_);
    if (registry_ == nullptr) {
        return false;
    }
    listen(registry_, &registryListener_,
           eventTable<pw_registry_events>([](pw_registry_events& events) {
               events.version = PW_VERSION_REGISTRY_EVENTS;
               events.global = &Events::global;
           }),
           this);
    // The first round trip lists every object, binding the defaults on the way; the second
    // brings their entries.
    bool answered = roundTrip() && (metadata_ == nullptr || roundTrip());
    // Nothing else is read from them; without them the daemon tells this client of no other
    // object coming or going while it records.
    if (metadata_ != nullptr) {
        spa_hook_remove(&metadataListener_);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(metadata_));
        metadata_ = nullptr;
    }
    spa_hook_remove(&registryListener_);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    registry_ = nullptr;
    // Without a session manager there are no defaults, and nothing would link the stream.
    return answered && hasDefaultSource_;
}

void PipeWireCapture::start(FailureHandler onFailed)
{
    if (core_ == nullptr && !inputFormat()) {
        throw pipeWireError(-ECONNREFUSED);
    }
    Locked lock(loop_);
    realtime().open();
    gaps_.reset();
    // No target object: the session manager links the stream to the default source and
    // moves it with the default, as it does for every recording program.
    const std::string latency =
        std::to_string(latencyFrames) + "/" + std::to_string(stream_format::rate);
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
        "Communication", PW_KEY_APP_NAME, "Ondrevo", PW_KEY_NODE_LATENCY, latency.c_str(), nullptr);
    stream_ = pw_stream_new(core_, "Microphone", props);
    if (stream_ == nullptr) {
        throw pipeWireError(-errno);
    }
    pw_stream_add_listener(stream_, &streamListener_,
                           eventTable<pw_stream_events>([](pw_stream_events& events) {
                               events.version = PW_VERSION_STREAM_EVENTS;
                               events.state_changed = &Events::streamState;
                               events.process = &Events::process;
                           }),
                           this);

    std::uint8_t storage[256];
    const spa_pod* params[] = {captureFormat(storage, sizeof storage)};
    // The process callback runs on the data thread, in the graph cycle that filled the
    // buffer, rather than a wake-up of the thread loop later: the tap only copies the buffer
    // into the stream's ring and wakes its work thread.
    const auto flags = static_cast<pw_stream_flags>(
        PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    const int result = pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1);
    if (result < 0) {
        throw pipeWireError(result);
    }
    // The data thread at real-time priority before the stream is linked, so that a busy
    // machine does not make it miss a graph cycle, which loses that cycle's audio. Its thread
    // enters its loop a moment after it was started, which a loaded machine can delay past
    // this point, and asked then it names no thread: the whole stream would run at the
    // ordinary priority. The thread loop asks again, every cycle, until it answers.
    if (!raiseDataThread()) {
        pw_loop* loop = pw_thread_loop_get_loop(loop_);
        if (raising_ == nullptr) {
            raising_ = addTimer(loop, &Events::raiseLater, this);
        }
        if (raising_ != nullptr) {
            armTimer(loop, raising_, raiseRetryTime);
        }
    }
    // Paused: the daemon made the stream's node, which records once the session manager
    // has linked it, as a record stream that the server has made ready does.
    const bool ready = await([this] {
        return streamState_ == PW_STREAM_STATE_PAUSED ||
               streamState_ == PW_STREAM_STATE_STREAMING || streamState_ == PW_STREAM_STATE_ERROR;
    });
    if (!ready) {
        throw pipeWireError(broken_ ? -EPIPE : -ETIMEDOUT);
    }
    if (streamState_ == PW_STREAM_STATE_ERROR) {
        throw pipeWireError(-EIO, streamError_);
    }
    // From here on the end of the stream or of the connection is a failure to report, and
    // so is a stream left without a source.
    armFailure(std::move(onFailed));
    watchLinks(streamState_ == PW_STREAM_STATE_STREAMING);
}

bool PipeWireCapture::raiseDataThread()
{
    const pid_t dataThread = loopThread(dataLoopOf(stream_, context_));
    if (dataThread <= 0) {
        return false;
    }
    realtime().raise(dataThread, dataThreadPriority());
    return true;
}

void PipeWireCapture::watchLinks(bool streaming)
{
    pw_loop* loop = pw_thread_loop_get_loop(loop_);
    if (unlinked_ == nullptr) {
        unlinked_ = addTimer(loop, &Events::unlinked, this);
        if (unlinked_ == nullptr) {
            return;
        }
    }
    // The first link can take a moment too: the same time counts from the start.
    armTimer(loop, unlinked_, streaming ? std::chrono::nanoseconds(0) : unlinkedTime);
}

void PipeWireCapture::stop()
{
    if (loop_ == nullptr) {
        return;
    }
    {
        Locked lock(loop_);
        disarmFailure();
        for (spa_source** timer : {&unlinked_, &raising_}) {
            if (*timer != nullptr) {
                destroyTimer(pw_thread_loop_get_loop(loop_), *timer);
                *timer = nullptr;
            }
        }
        // Destroying the stream takes its node out of the data thread first: no process
        // callback runs after it.
        if (stream_ != nullptr) {
            spa_hook_remove(&streamListener_);
            pw_stream_destroy(stream_);
            stream_ = nullptr;
        }
        if (metadata_ != nullptr) {
            spa_hook_remove(&metadataListener_);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(metadata_));
            metadata_ = nullptr;
        }
        if (registry_ != nullptr) {
            spa_hook_remove(&registryListener_);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
            registry_ = nullptr;
        }
        if (core_ != nullptr) {
            spa_hook_remove(&coreListener_);
            pw_core_disconnect(core_);
            core_ = nullptr;
        }
    }
    // Joins the thread loop's thread: no callback of ours runs after this.
    pw_thread_loop_stop(loop_);
    if (context_ != nullptr) {
        pw_context_destroy(context_);
        context_ = nullptr;
    }
    pw_thread_loop_destroy(loop_);
    loop_ = nullptr;
    broken_ = false;
    streamState_ = PW_STREAM_STATE_UNCONNECTED;
    realtime().close();
}

} // namespace ondrevo
