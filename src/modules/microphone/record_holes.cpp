/*
 * Adds up holes until data comes: 400 then 800 bytes at 4 a frame give 300.
 */
#include "modules/microphone/record_holes.h"

namespace ondrevo {

std::optional<std::uint64_t> RecordHoles::peeked(const void* data, std::size_t bytes)
{
    if (data == nullptr) {
        frames_ += bytes / frameBytes_;
        return std::nullopt;
    }
    const std::uint64_t lost = frames_;
    frames_ = 0;
    return lost;
}

} // namespace ondrevo
