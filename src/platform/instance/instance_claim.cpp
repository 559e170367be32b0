#include "platform/instance/instance_claim.h"

#include "link/handoff_message.h"
#include "platform/instance/link_handoff_client.h"
#include "platform/instance/private_directory.h"

#include <QDeadlineTimer>
#include <algorithm>
#include <chrono>
#include <sys/un.h>
#include <thread>

namespace ondrevo {

namespace {

using namespace std::chrono_literals;

// How long a launch keeps trying to reach the instance that holds the lock; it may still
// be starting up and not listen yet, or have every place taken by other clients.
constexpr auto reachTimeout = 10s;
// Between attempts: short against the hand-off itself, long enough that a waiting launch
// costs the instance next to nothing (one accept and one byte per attempt).
constexpr auto retryInterval = 50ms;

} // namespace

InstanceClaim claimInstance(const Handover& handover)
{
    InstanceClaim claim;
    const auto directory = private_directory::resolve();
    const std::string path = directory ? *directory + "/ondrevo.socket" : std::string();
    // sun_path holds the path and its NUL; a longer one cannot be listened at.
    if (!directory || path.size() >= sizeof(sockaddr_un::sun_path)) {
        return claim;
    }

    const auto message = handoff::encode(handover);
    const QDeadlineTimer deadline(reachTimeout);
    while (true) {
        auto attempt = InstanceLock::tryAcquire(*directory);
        if (attempt.outcome == InstanceLock::Outcome::acquired) {
            claim.lock.emplace(std::move(*attempt.lock));
            claim.socketPath = QString::fromStdString(path);
            return claim;
        }
        if (attempt.outcome == InstanceLock::Outcome::unavailable) {
            return claim;
        }
        if (!message) {
            claim.outcome = InstanceClaim::Outcome::unreachable;
            return claim;
        }
        const auto sent = link_handoff_client::send(
            QString::fromStdString(path), *message,
            std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 1)));
        if (sent == link_handoff_client::Outcome::delivered) {
            claim.outcome = InstanceClaim::Outcome::handedOff;
            return claim;
        }
        // A launch that got no answer in time never sends again: the instance may have
        // taken the links and only the answer be late, and a link must not arrive twice.
        if (sent == link_handoff_client::Outcome::failed || deadline.hasExpired()) {
            claim.outcome = InstanceClaim::Outcome::unreachable;
            return claim;
        }
        // The holder is starting, has just quit and freed the lock, or turned this launch
        // away (no place for it): look again.
        std::this_thread::sleep_for(retryInterval);
    }
}

} // namespace ondrevo
