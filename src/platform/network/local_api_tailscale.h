#pragma once

#include "platform/tailscale.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace ondrevo {

// tailscaled asked over its local API: HTTP/1.1 on its unix socket, GET /localapi/v0/status
// with the Host it expects and no Origin or Referer, which it refuses (libcurl sends
// neither). Each question is bounded to `bound` as a whole, connection included, so that a
// tailscaled that hangs holds nobody for longer.
//
// Threads: the questions run one after the other on a thread of the object's own, where the
// answers are given; askStatus() from any thread. Destruction waits for a question under
// way, at most `bound`, and drops those not yet asked.
class LocalApiTailscale final : public Tailscale {
public:
    // Where tailscaled listens on Linux; readable by every local user.
    static constexpr const char* socketPath = "/var/run/tailscale/tailscaled.sock";
    static constexpr std::chrono::milliseconds defaultBound{500};

    explicit LocalApiTailscale(std::string socket = socketPath,
                               std::chrono::milliseconds bound = defaultBound);
    ~LocalApiTailscale() override;
    LocalApiTailscale(const LocalApiTailscale&) = delete;
    LocalApiTailscale& operator=(const LocalApiTailscale&) = delete;

    void askStatus(Answer answer) override;

    // One question, on the caller's thread: the body of a 200 answer, or nothing.
    static std::optional<std::string> get(const std::string& socket, const char* path,
                                          std::chrono::milliseconds bound);

private:
    void run();

    const std::string socket_;
    const std::chrono::milliseconds bound_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Answer> waiting_;
    bool ending_ = false;
    // Last, so that it starts once everything it reads is in place.
    std::thread thread_;
};

} // namespace ondrevo
