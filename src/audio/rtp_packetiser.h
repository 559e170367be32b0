#pragma once

#include "platform/datagram_connection.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ondrevo {

// Cuts 48 kHz mono 16-bit samples (high byte first) into RTP packets of 480 samples, payload
// type 127, and hands each packet to the connection as one datagram. Lives on the stream's
// work thread: every operation runs there, which is what keeps its fields consistent.
class RtpPacketiser {
public:
    static constexpr std::size_t headerSize = 12;
    static constexpr std::size_t payloadSize = 960; // 480 samples, 10 ms
    static constexpr std::size_t packetSize = headerSize + payloadSize;
    static constexpr std::uint32_t samplesPerPacket = 480;

    // A stream's counters start at 0; the other values let a packetiser take over counters
    // where another left them.
    explicit RtpPacketiser(std::uint32_t ssrc, std::uint16_t sequence = 0,
                           std::uint32_t timestamp = 0);

    // Sends from now on to `connection`, which must outlive the next reset().
    void activate(DatagramSink& connection);
    // Stops sending and forgets the samples not yet sent; the counters stay as they are.
    void reset();

    // Appends `data` and sends every complete packet. Does nothing while not active.
    void send(std::span<const std::uint8_t> data);

    std::uint16_t sequence() const { return sequence_; }
    std::uint32_t timestamp() const { return timestamp_; }
    std::uint32_t ssrc() const { return ssrc_; }
    const std::vector<std::uint8_t>& pending() const { return pending_; }
    bool active() const { return active_; }

private:
    DatagramSink* connection_ = nullptr;
    std::uint16_t sequence_;
    std::uint32_t timestamp_;
    const std::uint32_t ssrc_;
    // Fewer than payloadSize bytes between two calls of send().
    std::vector<std::uint8_t> pending_;
    bool active_ = false;
};

} // namespace ondrevo
