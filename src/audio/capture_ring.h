#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace ondrevo {

// Captured buffers on their way from the audio server's thread to the stream's work thread:
// one writer, one reader, memory made once, and no lock, so that the server's thread (often
// real-time, with a graph cycle of a few milliseconds to keep) never waits for the work
// thread nor allocates. Each buffer keeps the time its last frame was captured beside it.
//
// Two stores, both made with the ring. The first, `capacity` bytes, carries steady capture.
// A buffer that does not fit in it moves the writer to the reserve, `reserve` bytes, for
// good: a server may hand over far more at once than it does in the steady state (a source
// of a fixed latency of 2 s hands over 2 s at a time; a stopped process gets its backlog in
// one go), and the writer cannot wait for room nor allocate it. The reserve is left
// untouched until then, so it costs address space rather than memory; the reader frees the
// first store once it has read past it.
//
// Only a buffer that fits in neither (a work thread held up for longer than the ring holds)
// is dropped, whole, and counted.
class CaptureRing {
public:
    using Clock = std::chrono::steady_clock;

    struct Block {
        Clock::time_point end;    // when the block's last frame was captured
        std::uint64_t lostBefore; // bytes dropped since the block read before this one
        std::span<const std::uint8_t> bytes;
    };

    CaptureRing(std::size_t capacity, std::size_t reserve = 0);
    CaptureRing(const CaptureRing&) = delete;
    CaptureRing& operator=(const CaptureRing&) = delete;

    // The writer's thread only. False when the buffer was dropped for want of room.
    // `lostBefore` is bytes the writer's source lost just before this buffer, handed on
    // with the next block read as the ring's own drops are.
    bool write(std::span<const std::uint8_t> bytes, Clock::time_point end,
               std::uint64_t lostBefore = 0);
    // The reader's thread only: the oldest buffer not read yet, copied into `into` (which
    // keeps its capacity from one call to the next), or nothing when none waits. The block's
    // bytes view `into`.
    std::optional<Block> read(std::vector<std::uint8_t>& into);

    // Any thread: bytes dropped since the ring was made, and buffers written.
    std::uint64_t lost() const { return lost_.load(std::memory_order_relaxed); }
    std::uint64_t buffers() const { return buffers_.load(std::memory_order_relaxed); }
    // The reader's thread: whether the writer has moved to the reserve.
    bool inReserve() const { return reading_ == &reserve_; }

private:
    struct Header {
        std::int64_t endNs;
        std::uint64_t lostBefore;
        std::uint64_t size;
    };
    struct Store {
        Store(std::size_t size, bool touched);
        std::size_t capacity;
        std::unique_ptr<std::uint8_t[]> bytes;
        void copyIn(std::uint64_t at, const void* from, std::size_t size);
        void copyOut(std::uint64_t at, void* to, std::size_t size) const;
    };

    static constexpr std::uint64_t never = ~std::uint64_t{0};

    Store first_;
    Store reserve_;
    // Bytes ever written and ever read, counted across both stores; each written by one side
    // only. The reserve holds what was written from `reserveFrom_` on, which the writer sets
    // once, before it publishes the first block there.
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> read_{0};
    std::atomic<std::uint64_t> reserveFrom_{never};
    std::atomic<std::uint64_t> lost_{0};
    std::atomic<std::uint64_t> buffers_{0};
    // The writer's own.
    Store* writing_ = &first_;
    std::uint64_t writeBase_ = 0;
    std::uint64_t lostSinceWrite_ = 0;
    // The reader's own.
    Store* reading_ = &first_;
    std::uint64_t readBase_ = 0;
};

} // namespace ondrevo
