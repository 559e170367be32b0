#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ondrevo::test {

// One received datagram and when it arrived, on the monotonic clock that every process of a
// test run shares (std::chrono::steady_clock), in nanoseconds.
struct Datagram {
    std::int64_t arrivalNs = 0;
    std::vector<std::uint8_t> bytes;
};

// A recording of datagrams, kept as a small binary file so that receiving (inside a network
// namespace) and judging (outside it, possibly much later) are separate steps.
class RtpCapture {
public:
    // Throw std::runtime_error with the path and the reason when the file cannot be written
    // or read, or is not a capture.
    static void save(const std::string& path, const std::vector<Datagram>& datagrams);
    static std::vector<Datagram> load(const std::string& path);
};

} // namespace ondrevo::test
