#include "modules/microphone/timeline_gaps.h"

#include <algorithm>
#include <cmath>

namespace ondrevo {

std::uint64_t TimelineGaps::cycle(std::uint64_t ticks, std::int64_t nowNs, double tickRate,
                                  std::uint64_t frames, double frameRate)
{
    const double slack = slackSeconds * frameRate;
    const double byTicks = started_ && ticks >= ticks_
                               ? static_cast<double>(ticks - ticks_) / tickRate * frameRate
                               : 0;
    const double byClock =
        started_ && nowNs >= nowNs_ ? static_cast<double>(nowNs - nowNs_) * 1e-9 * frameRate : 0;
    // The graph's position and its time come from the same driver and advance alike, but
    // for the jitter of its wake-ups; a position that went back, or ahead of the time that
    // passed, is a new driver's own, which starts the timeline anew.
    const bool restart = !started_ || ticks < ticks_ || nowNs < nowNs_ || !(tickRate > 0) ||
                         byTicks > byClock + slack;
    started_ = tickRate > 0;
    ticks_ = ticks;
    nowNs_ = nowNs;
    if (restart) {
        owed_ = 0;
        return 0;
    }
    owed_ = std::max(owed_ + byTicks - static_cast<double>(frames), -slack);
    if (owed_ < slack) {
        return 0;
    }
    const auto lost = static_cast<std::uint64_t>(std::floor(owed_));
    owed_ -= static_cast<double>(lost);
    return lost;
}

} // namespace ondrevo
