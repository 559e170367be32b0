#include "modules/microphone/timeline_gaps.h"

#include <algorithm>
#include <cmath>

namespace ondrevo {

std::uint64_t TimelineGaps::cycle(std::uint64_t ticks, std::int64_t nowNs, double tickRate,
                                  std::uint64_t frames, double frameRate)
{
    const double slack = slackSeconds * frameRate;
    if (!started_ || ticks < ticks_ || nowNs < nowNs_ || !(tickRate > 0)) {
        // The start, or a timeline that went back: a new driver whose position is its own.
        started_ = tickRate > 0;
        ticks_ = ticks;
        nowNs_ = nowNs;
        owed_ = 0;
        return 0;
    }
    const double byTicks = static_cast<double>(ticks - ticks_) / tickRate * frameRate;
    const double byClock = static_cast<double>(nowNs - nowNs_) * 1e-9 * frameRate;
    ticks_ = ticks;
    nowNs_ = nowNs;
    // The graph's clock and the monotonic one differ by parts per million; a slack between
    // them keeps a true gap whole.
    const double advanced = std::min(byTicks, byClock + slack);
    owed_ = std::max(owed_ + advanced - static_cast<double>(frames), -slack);
    if (owed_ < slack) {
        return 0;
    }
    const auto lost = static_cast<std::uint64_t>(std::floor(owed_));
    owed_ -= static_cast<double>(lost);
    return lost;
}

} // namespace ondrevo
