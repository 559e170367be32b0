#pragma once

#include "platform/audio_capture.h"
#include "platform/datagram_connection.h"
#include "platform/error.h"
#include "platform/main_queue.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ondrevo::testing {

using Bytes = std::vector<std::uint8_t>;

// What the fake capture was asked, kept after the stream that owned it is gone. Written on
// the main thread only.
struct CaptureLog {
    std::optional<AudioFormat> format = AudioFormat{48000, SampleFormat::s16le, 1};
    std::optional<std::string> startError;
    // The buffer the capture thread delivers over and over while capture runs.
    Bytes buffer;
    std::uint32_t framesAsked = 0;
    int installs = 0;
    int removals = 0;
    int starts = 0;
    int stops = 0;
    bool running = false;
    // After this many buffers the capture thread reports this failure and delivers no more,
    // as when the audio server goes away.
    std::optional<std::pair<int, std::string>> failAfter;
    // Each delivery of `buffer` (16-bit samples) carries on a count, sample by sample, from
    // where the one before ended, so that a lost, repeated or reordered buffer shows.
    bool counting = false;
    // After this many buffers it delivers no more and says nothing, as a server's node that
    // stopped processing does.
    std::optional<int> silentAfter;
    // While `pause` is set, the capture thread delivers nothing; `holding` says it has seen
    // that, so that no buffer is on its way. `delivered` counts the buffers handed to the
    // tap. Any thread may read and set them.
    struct Gate {
        std::atomic<bool> pause{false};
        std::atomic<bool> holding{false};
        std::atomic<int> delivered{0};
    };
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    // A copy of the last handler installed, for a test that plays a late delivery.
    AudioCapture::TapHandler lastHandler;
    // raiseThread(): how often, from which thread, and what it answers.
    int raises = 0;
    std::thread::id raisedThread;
    bool grantRealtime = false;
};

// Delivers `buffer` from a thread of its own while it runs, as an audio server would.
class FakeAudioCapture final : public AudioCapture {
public:
    explicit FakeAudioCapture(CaptureLog& log) : log_(log) {}
    ~FakeAudioCapture() override { stop(); }

    std::optional<AudioFormat> inputFormat() override { return log_.format; }
    void installTap(std::uint32_t framesPerBuffer, TapHandler handler) override
    {
        ++log_.installs;
        log_.framesAsked = framesPerBuffer;
        log_.lastHandler = handler;
        handler_ = std::move(handler);
    }
    void removeTap() override
    {
        ++log_.removals;
        handler_ = nullptr;
    }
    void start(FailureHandler onFailed) override
    {
        ++log_.starts;
        if (log_.startError) {
            throw Error("PulseAudio", 7, *log_.startError);
        }
        log_.running = true;
        quit_ = false;
        capture_ =
            std::thread([this, handler = handler_, buffer = log_.buffer, failAfter = log_.failAfter,
                         silentAfter = log_.silentAfter, gate = log_.gate, counting = log_.counting,
                         onFailed = std::move(onFailed)]() mutable {
                std::uint16_t count = 0;
                for (int delivered = 0; !quit_.load();) {
                    if ((silentAfter && delivered >= *silentAfter) || gate->pause.load()) {
                        gate->holding = true;
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        continue;
                    }
                    gate->holding = false;
                    if (failAfter && delivered == failAfter->first) {
                        onFailed(failAfter->second);
                        while (!quit_.load()) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        }
                        return;
                    }
                    for (std::size_t i = 0; counting && i + 1 < buffer.size(); i += 2, ++count) {
                        buffer[i] = static_cast<std::uint8_t>(count & 0xFF);
                        buffer[i + 1] = static_cast<std::uint8_t>(count >> 8);
                    }
                    if (handler) {
                        handler(buffer, std::chrono::steady_clock::now(), 0);
                    }
                    ++delivered;
                    ++gate->delivered;
                    // About ten times the real rate: busy enough to overlap with everything.
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
    }
    void stop() override
    {
        if (capture_.joinable()) {
            ++log_.stops;
            quit_ = true;
            capture_.join();
        }
        log_.running = false;
    }
    bool raiseThread() override
    {
        ++log_.raises;
        log_.raisedThread = std::this_thread::get_id();
        return log_.grantRealtime;
    }

private:
    CaptureLog& log_;
    TapHandler handler_;
    std::atomic<bool> quit_{false};
    std::thread capture_;
};

// What the fake connections did. Written on the work thread; read by the test after a
// synchronous item on that queue (stop() is one), which orders the reads after the writes.
struct ConnectionLog {
    int made = 0;
    std::string host;
    std::uint16_t remotePort = 0;
    std::uint16_t localPort = 0;
    bool started = false;
    bool cancelled = false;
    bool alive = false;
    std::thread::id thread;
    // start() fails with this text at once, as a bind to a taken port does.
    std::optional<std::string> failOnStart;
    DatagramConnection::FailureHandler onFailed;
    std::vector<Bytes> datagrams;
    int sendsAfterCancel = 0;
};

class FakeDatagramConnection final : public DatagramConnection {
public:
    explicit FakeDatagramConnection(ConnectionLog& log) : log_(log) { log_.alive = true; }
    ~FakeDatagramConnection() override { log_.alive = false; }

    void start(FailureHandler onFailed) override
    {
        log_.started = true;
        log_.thread = std::this_thread::get_id();
        log_.onFailed = std::move(onFailed);
        if (log_.failOnStart) {
            log_.onFailed(*log_.failOnStart);
        }
    }
    void cancel() override
    {
        log_.cancelled = true;
        log_.onFailed = nullptr;
    }
    void send(std::span<const std::uint8_t> datagram) override
    {
        if (log_.cancelled) {
            ++log_.sendsAfterCancel;
        }
        log_.datagrams.emplace_back(datagram.begin(), datagram.end());
    }

private:
    ConnectionLog& log_;
};

inline DatagramConnectionFactory fakeConnections(ConnectionLog& log)
{
    return [&log](const std::string& host, std::uint16_t remotePort, std::uint16_t localPort) {
        ++log.made;
        log.host = host;
        log.remotePort = remotePort;
        log.localPort = localPort;
        return std::make_unique<FakeDatagramConnection>(log);
    };
}

// A main queue that other threads may post to; the test drains it on its own thread.
class LockedMainQueue final : public MainQueue {
public:
    void async(std::function<void()> work) override
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(work));
    }
    std::size_t pending()
    {
        std::lock_guard lock(mutex_);
        return pending_.size();
    }
    // Runs what is queued now and reports how many items ran.
    int drain()
    {
        std::deque<std::function<void()>> now;
        {
            std::lock_guard lock(mutex_);
            now.swap(pending_);
        }
        for (auto& work : now) {
            work();
        }
        return static_cast<int>(now.size());
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> pending_;
};

} // namespace ondrevo::testing
