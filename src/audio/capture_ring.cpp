#include "audio/capture_ring.h"

#include <algorithm>
#include <cstring>

namespace ondrevo {

CaptureRing::CaptureRing(std::size_t capacity)
    : capacity_(capacity), storage_(std::make_unique<std::uint8_t[]>(capacity))
{}

void CaptureRing::copyIn(std::uint64_t at, const void* from, std::size_t size)
{
    const std::size_t offset = static_cast<std::size_t>(at % capacity_);
    const std::size_t first = std::min(size, capacity_ - offset);
    std::memcpy(storage_.get() + offset, from, first);
    std::memcpy(storage_.get(), static_cast<const std::uint8_t*>(from) + first, size - first);
}

void CaptureRing::copyOut(std::uint64_t at, void* to, std::size_t size) const
{
    const std::size_t offset = static_cast<std::size_t>(at % capacity_);
    const std::size_t first = std::min(size, capacity_ - offset);
    std::memcpy(to, storage_.get() + offset, first);
    std::memcpy(static_cast<std::uint8_t*>(to) + first, storage_.get(), size - first);
}

bool CaptureRing::write(std::span<const std::uint8_t> bytes, Clock::time_point end,
                        std::uint64_t lostBefore)
{
    lostSinceWrite_ += lostBefore;
    const std::uint64_t written = written_.load(std::memory_order_relaxed);
    const std::uint64_t free = capacity_ - (written - read_.load(std::memory_order_acquire));
    if (sizeof(Header) + bytes.size() > free) {
        lostSinceWrite_ += bytes.size();
        lost_.fetch_add(bytes.size(), std::memory_order_relaxed);
        return false;
    }
    const Header header{
        std::chrono::duration_cast<std::chrono::nanoseconds>(end.time_since_epoch()).count(),
        lostSinceWrite_, bytes.size()};
    copyIn(written, &header, sizeof header);
    copyIn(written + sizeof header, bytes.data(), bytes.size());
    lostSinceWrite_ = 0;
    written_.store(written + sizeof header + bytes.size(), std::memory_order_release);
    return true;
}

std::optional<CaptureRing::Block> CaptureRing::read(std::vector<std::uint8_t>& into)
{
    const std::uint64_t read = read_.load(std::memory_order_relaxed);
    if (written_.load(std::memory_order_acquire) == read) {
        return std::nullopt;
    }
    Header header{};
    copyOut(read, &header, sizeof header);
    into.resize(static_cast<std::size_t>(header.size));
    copyOut(read + sizeof header, into.data(), into.size());
    read_.store(read + sizeof header + header.size, std::memory_order_release);
    return Block{Clock::time_point(std::chrono::nanoseconds(header.endNs)), header.lostBefore,
                 into};
}

} // namespace ondrevo
