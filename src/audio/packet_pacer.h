#pragma once

#include "audio/audio_clock.h"
#include "audio/captured_packet.h"
#include "audio/quantum_tracker.h"
#include "audio/release_queue.h"
#include "audio/residual_window.h"
#include "audio/stream_format.h"
#include "platform/datagram_connection.h"

#include <chrono>
#include <cstdint>
#include <functional>

namespace ondrevo {

// Lets datagrams leave on an even grid, one every packet period, however unevenly they
// become complete: an audio server hands over capture in buffers of its graph's period (its
// quantum), which does not divide a packet, so packets complete in a repeating pattern of
// lateness, and a receiver's jitter buffer would have to absorb the latest of each pattern
// as delay anyway.
//
// Each datagram's slot is placed from the audio clock (AudioClock): when its last sample was
// captured, plus the longest completion lateness that the quantum implies (QuantumTracker),
// plus the p99.9 of the residual delay (ResidualWindow; one sample for each buffer that came
// on its own, none for a buffer of a stall's catch-up, which comes hard on the first one's
// heels). So the grid waits only as long as the latest packets need, whatever the quantum,
// and a change of quantum re-derives it. For a quantum cut unevenly (QuantumTracker::uneven)
// that bound is just under a whole fragment for every packet, far more than the packets need
// with their wake-ups added: there the residual is each packet's whole lateness, from its own
// last frame, and the grid waits for the larger of the two, not their sum, so that a server
// that moves where the packets end among its fragments does not move the grid.
//
// The delay follows the evidence. A residual of a stall (a work thread or server held up, a
// process stopped) is never taken for the delay, not even while the window is still empty
// (at the start, after a change of quantum): it costs one late burst whatever the grid does.
// A rising delay moves the grid at once (one longer interval, rather than many late
// datagrams); a falling one that no buffer in the window needs falls at once, and otherwise
// by at most `maxFall` a datagram. Datagrams that reach the pacer after their slot leave at
// once (ReleaseQueue); the grid keeps its phase.
//
// Order and content are kept: datagrams leave in arrival order, unchanged. Lives on the
// stream's work thread, like the packetiser; `schedule` arranges for release() to be called
// there at a time (a timer of that thread, never a wait).
class PacketPacer final : public PacketSink {
public:
    using Clock = std::chrono::steady_clock;
    using Now = ReleaseQueue::Now;
    using Schedule = ReleaseQueue::Schedule;

    static constexpr std::chrono::nanoseconds maxFall = std::chrono::microseconds(20);
    // A longer residual is a stall, not scheduling noise: it costs one long interval whatever
    // the grid does, and counted, it would hold every packet of the window back by as much.
    static constexpr std::chrono::nanoseconds stallBound = std::chrono::milliseconds(10);
    // The first datagrams of a stream carry the start's backlog, not the steady delay.
    static constexpr int warmUp = 10;

    PacketPacer(Now now, Schedule schedule);

    // Sends from now on to `out`, which must outlive the next reset().
    void activate(DatagramSink& out);
    // Drops what waits and forgets the clock and the delays; sends nothing until activated
    // again.
    void reset();

    // Takes one packet, the next of the samples captured so far; it leaves now or at its
    // slot.
    void send(const CapturedPacket& packet) override;
    // Sends what is due and arranges to be called again for the rest.
    void release() { queue_.release(); }

    std::size_t waiting() const { return queue_.waiting(); }
    // What the grid adds to each datagram's capture time, and what of that the quantum
    // implies.
    std::chrono::nanoseconds delay() const { return delay_; }
    std::chrono::nanoseconds impliedLateness() const { return quantum_.implied(); }
    const AudioClock& audioClock() const { return clock_; }

private:
    void takeBuffer(const CapturedPacket& packet, std::uint64_t position);

    const Now now_;
    ReleaseQueue queue_;
    bool active_ = false;
    AudioClock clock_;
    QuantumTracker quantum_;
    ResidualWindow residuals_;

    // Frames at the stream's rate, lost before the last packet, and packets, since
    // activation.
    std::uint64_t lost_ = 0;
    std::uint64_t packets_ = 0;
    std::chrono::nanoseconds delay_{0};
    Clock::time_point arrival_{}; // of the last buffer
    bool haveArrival_ = false;
    bool caughtUp_ = false; // the last buffer came in a catch-up behind another
    bool afterGap_ = false; // frames were lost just before the last buffer
    // Steady buffers in a row since the last stall or catch-up: the first after one still
    // carry its aftermath (a work thread busy with the backlog it just sent), as the first of
    // a stream carry the start's.
    int steadySince_ = 0;
};

} // namespace ondrevo
