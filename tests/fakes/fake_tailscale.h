#pragma once

#include "platform/tailscale.h"

#include <optional>
#include <vector>

namespace ondrevo::fakes {

// Answers at once with `status` (by default nothing: no tailscaled), or, while `holding`,
// keeps the questions for the test to answer.
struct FakeTailscale final : Tailscale {
    void askStatus(Answer answer) override
    {
        ++asked;
        if (holding) {
            held.push_back(std::move(answer));
            return;
        }
        answer(status);
    }

    std::optional<TailscaleStatus> status;
    bool holding = false;
    std::vector<Answer> held;
    int asked = 0;
};

} // namespace ondrevo::fakes
