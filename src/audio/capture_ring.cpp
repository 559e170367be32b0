#include "audio/capture_ring.h"

#include <algorithm>
#include <cstring>

namespace ondrevo {

CaptureRing::Store::Store(std::size_t size, bool touched)
    : capacity(size),
      // The reserve is left as the allocator gives it: a fresh allocation of that size is
      // pages the kernel has not backed yet, and they stay so until the writer reaches them.
      bytes(size == 0 ? nullptr
                      : (touched ? std::make_unique<std::uint8_t[]>(size)
                                 : std::make_unique_for_overwrite<std::uint8_t[]>(size)))
{}

void CaptureRing::Store::copyIn(std::uint64_t at, const void* from, std::size_t size)
{
    const std::size_t offset = static_cast<std::size_t>(at % capacity);
    const std::size_t first = std::min(size, capacity - offset);
    std::memcpy(bytes.get() + offset, from, first);
    std::memcpy(bytes.get(), static_cast<const std::uint8_t*>(from) + first, size - first);
}

void CaptureRing::Store::copyOut(std::uint64_t at, void* to, std::size_t size) const
{
    const std::size_t offset = static_cast<std::size_t>(at % capacity);
    const std::size_t first = std::min(size, capacity - offset);
    std::memcpy(to, bytes.get() + offset, first);
    std::memcpy(static_cast<std::uint8_t*>(to) + first, bytes.get(), size - first);
}

CaptureRing::CaptureRing(std::size_t capacity, std::size_t reserve)
    : first_(capacity, true), reserve_(reserve, false)
{}

bool CaptureRing::write(std::span<const std::uint8_t> bytes, Clock::time_point end,
                        std::uint64_t lostBefore)
{
    buffers_.fetch_add(1, std::memory_order_relaxed);
    lostSinceWrite_ += lostBefore;
    const std::uint64_t written = written_.load(std::memory_order_relaxed);
    const std::uint64_t read = read_.load(std::memory_order_acquire);
    const std::size_t size = sizeof(Header) + bytes.size();
    // What the reader has not read yet of the store being written: in the reserve, nothing
    // of what still waits in the first store.
    const auto free = [&](const Store& store, std::uint64_t base) {
        return store.capacity - (written - std::max(read, base));
    };
    if (size > free(*writing_, writeBase_)) {
        if (writing_ != &first_ || size > reserve_.capacity) {
            lostSinceWrite_ += bytes.size();
            lost_.fetch_add(bytes.size(), std::memory_order_relaxed);
            return false;
        }
        writing_ = &reserve_;
        writeBase_ = written;
        // Published by the release of `written_` below, with the block it goes before.
        reserveFrom_.store(written, std::memory_order_relaxed);
    }
    const Header header{
        std::chrono::duration_cast<std::chrono::nanoseconds>(end.time_since_epoch()).count(),
        lostSinceWrite_, bytes.size()};
    writing_->copyIn(written - writeBase_, &header, sizeof header);
    writing_->copyIn(written - writeBase_ + sizeof header, bytes.data(), bytes.size());
    lostSinceWrite_ = 0;
    written_.store(written + size, std::memory_order_release);
    return true;
}

std::optional<CaptureRing::Block> CaptureRing::read(std::vector<std::uint8_t>& into)
{
    const std::uint64_t read = read_.load(std::memory_order_relaxed);
    if (written_.load(std::memory_order_acquire) == read) {
        return std::nullopt;
    }
    if (reading_ == &first_ && read == reserveFrom_.load(std::memory_order_relaxed)) {
        // Everything before the reserve is read, and the writer never returns to the first
        // store: its memory can go.
        reading_ = &reserve_;
        readBase_ = read;
        first_.bytes.reset();
    }
    Header header{};
    reading_->copyOut(read - readBase_, &header, sizeof header);
    into.resize(static_cast<std::size_t>(header.size));
    reading_->copyOut(read - readBase_ + sizeof header, into.data(), into.size());
    read_.store(read + sizeof header + header.size, std::memory_order_release);
    return Block{Clock::time_point(std::chrono::nanoseconds(header.endNs)), header.lostBefore,
                 into};
}

} // namespace ondrevo
