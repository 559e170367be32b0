#include "audio/audio_clock.h"

#include "audio/stream_format.h"

#include <algorithm>

namespace ondrevo {

void AudioClock::reset()
{
    offsets_.clear();
    above_ = 0;
    runLeast_ = {};
    reanchors_ = 0;
}

AudioClock::Clock::time_point AudioClock::at(double position) const
{
    return Clock::time_point(offsets_.front().offset) + stream_format::framesToTime(position);
}

void AudioClock::note(Clock::time_point end, std::uint64_t position,
                      std::chrono::nanoseconds quantum)
{
    const std::chrono::nanoseconds offset =
        end.time_since_epoch() - stream_format::framesToTime(static_cast<double>(position));
    if (!offsets_.empty() && offset > offsets_.front().offset + quantum) {
        runLeast_ = above_++ == 0 ? offset : std::min(runLeast_, offset);
    } else {
        above_ = 0;
    }
    while (!offsets_.empty() && offsets_.back().offset >= offset) {
        offsets_.pop_back();
    }
    offsets_.push_back({end, offset});
    if (above_ >= reanchorAfter) {
        // A gap: what came before it says nothing of the frames after it. (By offset rather
        // than time: buffers timed as they reach the capture can share a time.)
        while (offsets_.front().offset < runLeast_) {
            offsets_.pop_front();
        }
        above_ = 0;
        ++reanchors_;
    }
    while (offsets_.front().at < end - window) {
        offsets_.pop_front();
    }
}

} // namespace ondrevo
