#pragma once

#include "audio/stream_format.h"

#include <chrono>
#include <cstdint>
#include <span>

namespace ondrevo {

// What the stream knows of one converted buffer when it hands its samples to the
// packetiser: when its last frame was captured, the frames the capture lost just before it,
// and how the server cut it.
struct CapturedBuffer {
    std::chrono::steady_clock::time_point end;
    std::uint64_t lostBefore = 0; // frames at the stream's rate
    std::uint64_t quantum = 0;    // frames of `inputRate` the server handed over at once
    double inputRate = stream_format::rate;
};

// The end of a buffer that completed no packet: when its last frame was captured, and how
// many frames of the next packet had come by then.
struct BufferEnd {
    std::chrono::steady_clock::time_point end;
    std::uint64_t framesOfNext = 0;
};

// One finished datagram, with where its last frame lies in capture, so that the pacer learns
// everything it places the datagram by from the datagram itself, packet by packet, in the
// order they were cut.
struct CapturedPacket {
    std::span<const std::uint8_t> datagram;
    // When its last frame was captured, as the buffer that completed it tells.
    std::chrono::steady_clock::time_point captured;
    // Frames of that buffer captured after its last frame (at the stream's rate).
    std::uint64_t framesAfter = 0;
    // Frames lost since the packet before it.
    std::uint64_t lostBefore = 0;
    std::uint64_t quantum = 0;
    double inputRate = stream_format::rate;
    // The first packet that buffer completed: the buffer's own word (its arrival, its
    // place on the audio clock, its length) is taken from it.
    bool firstOfBuffer = true;
    // The lengths of the buffers since the packet before that completed none, in order:
    // which buffers complete a packet is no fair sample of their lengths (a merged fragment,
    // twice as long, completes one twice as often), so the quantum is told by all of them.
    std::span<const std::uint64_t> quantaBefore;
    // The ends of those buffers since the last frames lost, in order, each a word of the
    // audio clock as good as the completing buffer's: a server that keeps a fragment's last
    // frames back for the next one hands them over a fragment late, and where packets keep
    // ending in them, the completing buffers alone tell only that late word.
    std::span<const BufferEnd> endsBefore;
};

// Where the packetiser hands its packets.
class PacketSink {
public:
    virtual ~PacketSink() = default;
    virtual void send(const CapturedPacket& packet) = 0;
};

} // namespace ondrevo
