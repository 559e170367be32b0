#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace ondrevo {

// An error with a domain, a code and a sentence fit to show the user unchanged (what()).
class Error : public std::runtime_error {
public:
    Error(std::string domain, std::int64_t code, const std::string& description)
        : std::runtime_error(description), domain_(std::move(domain)), code_(code)
    {}

    const std::string& domain() const { return domain_; }
    std::int64_t code() const { return code_; }

private:
    std::string domain_;
    std::int64_t code_;
};

} // namespace ondrevo
