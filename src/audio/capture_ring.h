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
// A buffer that does not fit is dropped whole and counted: a work thread held up for longer
// than the ring holds loses that audio rather than holding up the server.
class CaptureRing {
public:
    using Clock = std::chrono::steady_clock;

    struct Block {
        Clock::time_point end;    // when the block's last frame was captured
        std::uint64_t lostBefore; // bytes dropped since the block read before this one
        std::span<const std::uint8_t> bytes;
    };

    // Room for `capacity` bytes of buffers and their times.
    explicit CaptureRing(std::size_t capacity);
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

    // Any thread: bytes dropped since the ring was made.
    std::uint64_t lost() const { return lost_.load(std::memory_order_relaxed); }

private:
    struct Header {
        std::int64_t endNs;
        std::uint64_t lostBefore;
        std::uint64_t size;
    };

    void copyIn(std::uint64_t at, const void* from, std::size_t size);
    void copyOut(std::uint64_t at, void* to, std::size_t size) const;

    const std::size_t capacity_;
    const std::unique_ptr<std::uint8_t[]> storage_;
    // Bytes ever written and ever read; each written by one side only.
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> read_{0};
    std::atomic<std::uint64_t> lost_{0};
    std::uint64_t lostSinceWrite_ = 0; // the writer's own
};

} // namespace ondrevo
