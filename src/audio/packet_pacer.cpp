#include "audio/packet_pacer.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ondrevo {

PacketPacer::PacketPacer(Now now, Schedule schedule)
    : now_(now), queue_(std::move(now), std::move(schedule))
{}

void PacketPacer::activate(DatagramSink& out)
{
    queue_.activate(out);
    active_ = true;
}

void PacketPacer::reset()
{
    queue_.reset();
    active_ = false;
    clock_.reset();
    quantum_.reset();
    residuals_.clear();
    lost_ = 0;
    packets_ = 0;
    delay_ = std::chrono::nanoseconds(0);
    arrival_ = {};
    haveArrival_ = false;
    caughtUp_ = false;
    afterGap_ = false;
    steadySince_ = 0;
}

void PacketPacer::takeBuffer(const CapturedPacket& packet, std::uint64_t position)
{
    // Read once for the buffer: its packets reach the pacer together.
    const Clock::time_point now = now_();
    bool changed = false;
    for (const std::uint64_t quantum : packet.quantaBefore) {
        changed = quantum_.note(quantum, packet.inputRate) || changed;
    }
    if (quantum_.note(packet.quantum, packet.inputRate) || changed) {
        // Another quantum: another pattern of completion, and other wake-ups to wait for.
        residuals_.clear();
    }
    caughtUp_ = haveArrival_ && now - arrival_ < quantum_.duration() / 2;
    arrival_ = now;
    haveArrival_ = true;
    // Frames lost just before it mean the capture was held up (a graph that dropped the
    // cycles of a stopped client, a ring that overflowed): this buffer is the stall's first,
    // and a graph hands its client, resumed, the last cycle it missed, up to a quantum late.
    afterGap_ = packet.lostBefore > 0;
    // A gap of a quantum or more that the server counted places the frames after it only as
    // well as its count, which a graph's timeline gives to within part of a quantum: the
    // words before it would set the clock for the rest of the window.
    if (packet.lostBefore > 0 &&
        static_cast<double>(packet.lostBefore) >= std::max(quantum_.streamFrames(), 1.0)) {
        clock_.reset();
    }
    // Every buffer's end is a word, the ones that completed no packet too, in order.
    const std::uint64_t packetStart = position - stream_format::framesPerPacket;
    for (const BufferEnd& before : packet.endsBefore) {
        clock_.note(before.end, packetStart + before.framesOfNext, quantum_.duration());
    }
    clock_.note(packet.captured +
                    stream_format::framesToTime(static_cast<double>(packet.framesAfter)),
                position + packet.framesAfter, quantum_.duration());
}

void PacketPacer::send(const CapturedPacket& packet)
{
    if (!active_) {
        return;
    }
    lost_ += packet.lostBefore;
    ++packets_;
    // The position just after the packet's last frame.
    const std::uint64_t position = packets_ * stream_format::framesPerPacket + lost_;
    if (packet.firstOfBuffer || !haveArrival_) {
        takeBuffer(packet, position);
    }
    const Clock::time_point capture = clock_.at(static_cast<double>(position));
    // Where the server cuts its buffers evenly, a packet's lateness is a repeating pattern
    // that the quantum bounds, and only the rest is measured: from the end of the quantum that
    // completed the packet. A buffer of several quanta (a server that handed over two at
    // once) completed the earlier ones late, and that is delay the grid must wait for. A
    // shorter one is part of a quantum split in two, and is judged by where that quantum
    // ends: PulseAudio hands over the head of a fragment together with its rest, and a packet
    // that ends in the head waits for the rest's end, as every packet ending inside a
    // fragment does. Judged by its own end, it would look late by nearly a quantum, and that
    // one packet would hold the grid back for the whole window.
    //
    // Where it cuts them unevenly, the bound is just under a fragment for every packet, and
    // the residual's own p99.9 on top of it: a worst phase and a worst wake-up together, which
    // the packets seldom meet (PulseAudio at 48 kHz: about 3 ms more than any packet needed).
    // There each packet's lateness is measured whole, from its own last frame: the packet ends
    // wander through the fragments within a second, so the window sees every phase with the
    // wake-ups it met, and the grid waits for what the fragments and the wake-ups imply
    // together. They need not wander: four fragments of 2.5 ms make a packet exactly, and
    // where the server keeps a fragment's last frames back for the next one, the packet ends
    // keep their place among those frames for seconds, until the server moves it (once with a
    // stall's backlog). So the grid waits at least for the worst phase, just under a fragment,
    // which any such move can bring: waiting for the one phase it saw, it moved the stream's level
    // by a fragment with the phase.
    const bool measuredWhole = quantum_.uneven();
    double completed = static_cast<double>(position);
    const double quantumFrames = quantum_.streamFrames();
    const auto after = static_cast<double>(packet.framesAfter);
    if (!measuredWhole) {
        completed += quantumFrames >= 1 ? std::fmod(after, quantumFrames) : after;
        const double bufferFrames =
            packet.inputRate > 0
                ? static_cast<double>(packet.quantum) * stream_format::rate / packet.inputRate
                : quantumFrames;
        if (packet.quantum > 0 && quantumFrames >= 1 && bufferFrames < quantumFrames) {
            completed += quantumFrames - bufferFrames;
        }
    }
    const std::chrono::nanoseconds residual = arrival_ - clock_.at(completed);
    const std::chrono::nanoseconds implied =
        measuredWhole ? std::chrono::nanoseconds(0) : quantum_.implied();
    // Neither a stall's first buffer nor those that caught up behind it tell the steady
    // delay: counted, a single stall would hold the grid back for the whole window.
    const bool steady = !caughtUp_ && !afterGap_ && residual < stallBound;
    if (packet.firstOfBuffer) {
        steadySince_ = steady ? steadySince_ + 1 : 0;
    }
    // Measured whole, every packet of a buffer has a lateness of its own (the earlier ones of
    // a long buffer waited longer); otherwise the buffer's first tells its residual.
    if ((packet.firstOfBuffer || (measuredWhole && steady)) && steadySince_ > warmUp &&
        packets_ > static_cast<std::uint64_t>(warmUp)) {
        residuals_.note(residual);
    }
    // Measured whole, the residuals carry the server's own wake-ups as well (PulseAudio
    // gives no capture times: a fragment is timed as it reaches this client), whose tail on
    // a loaded machine is long: one late wake-up would set the grid for the whole window, up
    // by a millisecond or more, and the stream's level with it. There the grid waits for
    // the p99.5, and the one packet in two hundred that comes later leaves at once.
    const std::chrono::nanoseconds windowed = measuredWhole ? residuals_.p995() : residuals_.p999();
    const std::chrono::nanoseconds evidence =
        !residuals_.empty() ? windowed : (steady ? residual : std::chrono::nanoseconds(0));
    // Measured whole, the worst phase and the wake-ups are not added: the larger holds.
    const std::chrono::nanoseconds target =
        measuredWhole ? std::max({std::chrono::nanoseconds(0), quantum_.implied(), evidence})
                      : std::max(std::chrono::nanoseconds(0), implied + evidence);
    // No buffer in the window needs more than its largest: above that, the delay is left
    // over from a backlog or an old quantum.
    const std::chrono::nanoseconds needed =
        residuals_.empty() ? target : std::max(target, implied + residuals_.largest());
    delay_ = target > delay_ ? target : std::max(target, std::min(delay_ - maxFall, needed));
    queue_.push(capture + delay_, arrival_, packet.datagram);
}

} // namespace ondrevo
