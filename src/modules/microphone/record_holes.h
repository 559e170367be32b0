#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace ondrevo {

// What each peek at a PulseAudio record stream gives, told apart: data to hand on, or a hole
// (frames the server never delivered: it seeked past them, or a source it moved the stream
// to started later), which libpulse gives as a length without data. A hole's frames are
// handed on as lost with the next data, so that the audio clock keeps its place across them
// instead of taking the frames after the hole for the ones before it.
//
// Pure arithmetic; PulseCapture runs it on its mainloop thread, once a peek.
class RecordHoles {
public:
    explicit RecordHoles(std::size_t frameBytes) : frameBytes_(frameBytes) {}

    // One peek's result, `bytes` long (more than none). Data: the frames lost just before
    // it, to hand on with it. A hole (`data` null): nothing to hand on; its frames are
    // counted.
    std::optional<std::uint64_t> peeked(const void* data, std::size_t bytes);
    // Forgets the holes not handed on yet: a new record starts with none.
    void reset() { frames_ = 0; }

private:
    std::size_t frameBytes_;
    std::uint64_t frames_ = 0;
};

} // namespace ondrevo
