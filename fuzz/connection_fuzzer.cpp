/*
 * Feeds arbitrary bytes to the link parser as text and aborts, which the fuzzer reports as a
 * crash, when an accepted link breaks a rule below; a rejected link is a normal result.
 */
#include "link/connection.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

// Any text must give a whole record or nothing, and a record must keep its promises.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view link(reinterpret_cast<const char*>(data), size);
    const auto connection = ondrevo::Connection::fromLink(link);
    if (!connection) {
        return 0;
    }
    const auto& host = connection->host();
    if (host.rfind("100.", 0) != 0 || host.size() > 15 ||
        connection->dashboard().scheme() != "https" || connection->dashboard().has_userinfo() ||
        connection->dashboard().encoded_host().empty()) {
        std::abort();
    }
    const auto bitrate = connection->bitrate();
    if ((bitrate != 5 && bitrate != 8 && bitrate != 10 && bitrate != 12 && bitrate != 15 &&
         bitrate != 20) ||
        (connection->fps() != 30 && connection->fps() != 60)) {
        std::abort();
    }
    return 0;
}
