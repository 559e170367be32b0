#pragma once

#include "platform/tailnet.h"

#include <string>
#include <vector>

namespace ondrevo::fakes {

// Reaches every host unless told otherwise; keeps the hosts it was asked about.
struct FakeTailnet final : Tailnet {
    bool reaches(const std::string& host) override
    {
        asked.push_back(host);
        return up;
    }

    bool up = true;
    std::vector<std::string> asked;
};

} // namespace ondrevo::fakes
