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

    // Ondrevo's own domain and codes, beside those of the platform's parts.
    static constexpr const char* ondrevo = "Ondrevo";
    static constexpr std::int64_t noMicrophone = 1;
    static constexpr std::int64_t tailnetRefused = 2;

    const std::string& domain() const { return domain_; }
    std::int64_t code() const { return code_; }

private:
    std::string domain_;
    std::int64_t code_;
};

} // namespace ondrevo
