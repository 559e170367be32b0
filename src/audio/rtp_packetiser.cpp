#include "audio/rtp_packetiser.h"

#include <algorithm>
#include <array>

namespace ondrevo {

namespace {

// Lengths and ends of buffers that completed no packet kept for the next: more than a change
// of quantum needs to show, and more than a packet's fragments.
constexpr std::size_t quantaKept = 8;

void putBigEndian(std::uint8_t* out, std::uint32_t value, int bytes)
{
    // Fills from the last byte back, since the lowest byte goes last: 480 in 4 bytes becomes 00 00
    // 01 E0.
    for (int i = bytes - 1; i >= 0; --i) {
        out[i] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

} // namespace

RtpPacketiser::RtpPacketiser(std::uint32_t ssrc, std::uint16_t sequence, std::uint32_t timestamp)
    : sequence_(sequence), timestamp_(timestamp), ssrc_(ssrc)
{
    pending_.reserve(2 * payloadSize);
    quantaBefore_.reserve(quantaKept);
    endsBefore_.reserve(quantaKept);
}

void RtpPacketiser::activate(PacketSink& sink)
{
    sink_ = &sink;
    active_ = true;
}

void RtpPacketiser::reset()
{
    active_ = false;
    sink_ = nullptr;
    pending_.clear();
    lostBefore_ = 0;
    quantaBefore_.clear();
    endsBefore_.clear();
}

void RtpPacketiser::send(std::span<const std::uint8_t> data, const CapturedBuffer& buffer)
{
    if (!active_ || sink_ == nullptr) {
        return;
    }
    pending_.insert(pending_.end(), data.begin(), data.end());
    lostBefore_ += buffer.lostBefore;
    // The pacer places lost frames before the packet's own: an end before them would be
    // placed that far off.
    if (buffer.lostBefore > 0) {
        endsBefore_.clear();
    }

    std::size_t consumed = 0;
    while (pending_.size() - consumed >= payloadSize) {
        // On the stack: the packet is handed over whole and nothing of it is kept.
        std::array<std::uint8_t, packetSize> packet;
        packet[0] = 0x80; // version 2, no padding, no extension, no CSRC
        packet[1] = 0x7F; // no marker, payload type 127
        putBigEndian(&packet[2], sequence_, 2);
        putBigEndian(&packet[4], timestamp_, 4);
        putBigEndian(&packet[8], ssrc_, 4);
        const auto payload = pending_.begin() + static_cast<std::ptrdiff_t>(consumed);
        std::copy(payload, payload + payloadSize, packet.begin() + headerSize);
        consumed += payloadSize;

        // Every packet sent here ends within this buffer's samples, which end at its end.
        const std::uint64_t after = (pending_.size() - consumed) / stream_format::bytesPerSample;
        const bool first = consumed == payloadSize;
        sink_->send(CapturedPacket{
            packet, buffer.end - stream_format::framesToTime(static_cast<double>(after)), after,
            lostBefore_, buffer.quantum, buffer.inputRate, first,
            first ? std::span<const std::uint64_t>(quantaBefore_)
                  : std::span<const std::uint64_t>(),
            first ? std::span<const BufferEnd>(endsBefore_) : std::span<const BufferEnd>()});
        lostBefore_ = 0;
        quantaBefore_.clear();
        endsBefore_.clear();
        ++sequence_;                    // wraps at 65536
        timestamp_ += samplesPerPacket; // wraps at 2^32
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumed));
    if (consumed == 0) {
        if (quantaBefore_.size() == quantaKept) {
            quantaBefore_.erase(quantaBefore_.begin());
        }
        quantaBefore_.push_back(buffer.quantum);
        if (endsBefore_.size() == quantaKept) {
            endsBefore_.erase(endsBefore_.begin());
        }
        endsBefore_.push_back({buffer.end, pending_.size() / stream_format::bytesPerSample});
    }
}

} // namespace ondrevo
