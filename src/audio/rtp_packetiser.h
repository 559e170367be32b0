#pragma once

#include "audio/captured_packet.h"
#include "audio/stream_format.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ondrevo {

// Cuts 48 kHz mono 16-bit samples (high byte first) into RTP packets of 480 samples, payload
// type 127, and hands each packet on as one datagram with the capture time of its last sample.
// Lives on the stream's work thread: every operation runs there, which is what keeps its fields
// consistent.
class RtpPacketiser {
public:
    static constexpr std::size_t headerSize = 12;
    static constexpr std::size_t payloadSize = stream_format::payloadBytes;
    static constexpr std::size_t packetSize = headerSize + payloadSize;
    static constexpr std::uint32_t samplesPerPacket = stream_format::framesPerPacket;

    // A stream's counters start at 0; the other values let a packetiser take over counters
    // where another left them.
    explicit RtpPacketiser(std::uint32_t ssrc, std::uint16_t sequence = 0,
                           std::uint32_t timestamp = 0);

    // Sends from now on to `sink`, which must outlive the next reset().
    void activate(PacketSink& sink);
    // Stops sending and forgets the samples not yet sent; the counters stay as they are.
    void reset();

    // Appends `data`, the samples `buffer` converted to, and sends every complete packet
    // with its last sample's capture time, taken from the buffer's end. Does nothing while not
    // active.
    void send(std::span<const std::uint8_t> data, const CapturedBuffer& buffer);

    std::uint16_t sequence() const { return sequence_; }
    std::uint32_t timestamp() const { return timestamp_; }
    std::uint32_t ssrc() const { return ssrc_; }
    const std::vector<std::uint8_t>& pending() const { return pending_; }
    bool active() const { return active_; }

private:
    PacketSink* sink_ = nullptr;
    std::uint16_t sequence_;
    std::uint32_t timestamp_;
    const std::uint32_t ssrc_;
    // Fewer than payloadSize bytes between two calls of send().
    std::vector<std::uint8_t> pending_;
    // What buffers that completed no packet told, handed on with the next one: their lost
    // frames, and the last few of their lengths and ends.
    std::uint64_t lostBefore_ = 0;
    std::vector<std::uint64_t> quantaBefore_;
    std::vector<BufferEnd> endsBefore_;
    bool active_ = false;
};

} // namespace ondrevo
