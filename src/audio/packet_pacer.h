#pragma once

#include "platform/datagram_connection.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <vector>

namespace ondrevo {

// Lets datagrams leave on an even grid, one every `period`, however unevenly they become
// complete: an audio server hands over capture in buffers of its graph's period (its
// quantum), which does not divide a packet, so packets complete in a repeating pattern of
// lateness, and a receiver's jitter buffer would have to absorb the latest of each pattern
// as delay anyway.
//
// Each datagram's slot is placed from the audio clock: when its last sample was captured,
// plus the longest completion lateness that the quantum and the packet size imply (a
// packet's last sample can sit up to a quantum less their common divisor before the end of
// the buffer that carries it), plus the p99.9 of the residual delay (from the end of the
// quantum that completed the packet to the datagram reaching the pacer: the server's, the
// capture thread's and the work thread's scheduling; one sample for each buffer that did not
// come in a catch-up behind another, none for a stall). So the grid waits only as long as
// the latest packets need, whatever the quantum, and a change of quantum re-derives it.
//
// The audio clock is the capture times the server gave with its buffers, against the count
// of frames: their earliest offset over the last seconds, which is the least delayed one and
// follows the audio clock's drift from the steady clock. A datagram that reaches the pacer
// after its slot leaves at once; the grid keeps its phase. A rising delay moves the grid at
// once (one longer interval, rather than many late datagrams), a falling one by at most
// `maxFall` a datagram, so that no interval shrinks by more.
//
// Order and content are kept: datagrams leave in arrival order, unchanged. Lives on the
// stream's work thread, like the packetiser; `schedule` arranges for release() to be called
// there at a time (a timer of that thread, never a wait).
class PacketPacer final : public DatagramSink {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    using Schedule = std::function<void(Clock::time_point when)>;

    static constexpr std::chrono::nanoseconds period = std::chrono::milliseconds(10);
    static constexpr std::uint32_t framesPerPacket = 480;
    static constexpr double rate = 48000;
    // No datagram waits longer, whatever the clock says: a work thread that was held up for
    // long, or a clock that jumped, must not hold the stream back for good.
    static constexpr std::chrono::nanoseconds maxHold = std::chrono::milliseconds(50);
    static constexpr std::chrono::nanoseconds maxFall = std::chrono::microseconds(20);
    // The residual delays the p99.9 is taken over: ten seconds of datagrams.
    static constexpr std::size_t residualWindow = 1000;
    // A longer residual is a stall (a work thread or server held up), not scheduling noise:
    // it costs one long interval whatever the grid does, and counted, it would hold every
    // packet of the window back by as much.
    static constexpr std::chrono::nanoseconds stallBound = std::chrono::milliseconds(10);
    // The first datagrams of a stream carry the start's backlog, not the steady delay.
    static constexpr int warmUp = 10;
    // How long the audio clock's earliest offset is taken over: short enough to follow a
    // drift of 100 ppm within 0.2 ms, long enough to hold through a busy moment.
    static constexpr std::chrono::nanoseconds clockWindow = std::chrono::seconds(2);
    // A quantum counts as changed once this many buffers in a row have the new length: a
    // server that hands over two buffers at once, now and then, changes nothing.
    static constexpr int quantumRepeats = 3;

    PacketPacer(Now now, Schedule schedule);

    // Sends from now on to `out`, which must outlive the next reset().
    void activate(DatagramSink& out);
    // Drops what waits and forgets the clock and the delays; sends nothing until activated
    // again.
    void reset();

    // A captured buffer, before its samples go to the packetiser: `frames` samples at 48 kHz,
    // `lostBefore` frames lost just before it, its last frame captured at `end`, cut by the
    // server at `quantum` frames of `inputRate`.
    void captured(Clock::time_point end, std::uint64_t frames, std::uint64_t lostBefore,
                  std::uint64_t quantum, double inputRate);

    // Takes one datagram, the next packet of the samples captured so far; it leaves now or
    // at its slot.
    void send(std::span<const std::uint8_t> datagram) override;
    // Sends what is due and arranges to be called again for the rest.
    void release();

    std::size_t waiting() const { return waiting_.size(); }
    // What the grid adds to each datagram's capture time, and what of that the quantum
    // implies.
    std::chrono::nanoseconds delay() const { return delay_; }
    std::chrono::nanoseconds impliedLateness() const { return implied_; }

    // The longest completion lateness of a packet of `packetFrames` when buffers of `quantum`
    // frames at `inputRate` carry the samples: a quantum less the frames the two lengths have
    // in common at 48 kHz, and just under a quantum when the rates differ.
    static std::chrono::nanoseconds impliedBy(std::uint64_t quantum, double inputRate);

private:
    struct Waiting {
        Clock::time_point slot;
        Clock::time_point arrival;
        std::vector<std::uint8_t> bytes;
    };
    struct Offset {
        Clock::time_point at;
        std::chrono::nanoseconds offset;
    };

    Clock::time_point clockAt(std::uint64_t position) const;
    void noteResidual(std::chrono::nanoseconds residual);
    std::chrono::nanoseconds residualP999() const;

    const Now now_;
    const Schedule schedule_;
    DatagramSink* out_ = nullptr;
    std::deque<Waiting> waiting_;
    bool timerSet_ = false;

    // Frames at 48 kHz: delivered to the packetiser, and lost before it, since activation.
    std::uint64_t delivered_ = 0;
    std::uint64_t lost_ = 0;
    std::uint64_t packets_ = 0;
    // Increasing offsets, each the least of those after it: the front is the window's least.
    std::deque<Offset> offsets_;

    std::uint64_t quantum_ = 0;
    double inputRate_ = rate;
    std::uint64_t candidate_ = 0;
    int candidateRepeats_ = 0;
    std::chrono::nanoseconds implied_{0};

    std::vector<std::chrono::nanoseconds> residuals_; // a ring of residualWindow
    std::size_t nextResidual_ = 0;
    std::chrono::nanoseconds delay_{0};
    Clock::time_point arrival_{}; // of the last buffer
    bool haveArrival_ = false;
    bool bufferNoted_ = false; // its residual counted, or left out as a catch-up
};

} // namespace ondrevo
