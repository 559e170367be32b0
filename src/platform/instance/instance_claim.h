#pragma once

#include "link/handoff_message.h"
#include "platform/instance/instance_lock.h"

#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace ondrevo {

// What a launch found out about other instances before it started the toolkit.
struct InstanceClaim {
    enum class Outcome {
        // This launch is the running instance; it listens at socketPath if that is set.
        primary,
        // The running instance took this launch's links; this launch is done.
        handedOff,
        // An instance runs but did not answer in time; this launch gives up.
        unreachable,
    };

    Outcome outcome = Outcome::primary;
    // Held by the primary for its whole run.
    std::optional<InstanceLock> lock;
    // Empty when no private directory could be trusted: the primary then runs alone.
    QString socketPath;
};

// Becomes the running instance, or hands the launch's links (maybe none) and activation
// token to the one that runs. Taking the lock before anything else makes "connect, else
// listen" one decision even for two launches racing: the loser always finds the winner,
// once it listens. A launch turned away because every place is taken tries again until its
// time is up, so its links arrive as soon as a place frees. Blocks for at most ten seconds;
// needs no application object.
InstanceClaim claimInstance(const Handover& handover);

} // namespace ondrevo
