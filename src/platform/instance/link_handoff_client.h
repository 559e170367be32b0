#pragma once

#include <QString>
#include <chrono>
#include <string>

namespace ondrevo {

// The second launch's end of the hand-off: one blocking exchange with the running
// instance. It needs no application object and no event loop, so it runs before the
// toolkit is started.
namespace link_handoff_client {

enum class Outcome {
    // The running instance has the links.
    delivered,
    // Nothing listens at the path (no socket file, or a stale one).
    noInstance,
    // The instance answered busy (every place taken) or closed without an answer, or the
    // connection could not be made: the links were not taken, so sending again is safe.
    turnedAway,
    // Something listens and may have the message but did not answer within the time; it
    // may have taken the links.
    failed,
};

Outcome send(const QString& socketPath, const std::string& message,
             std::chrono::milliseconds timeout);

} // namespace link_handoff_client

} // namespace ondrevo
