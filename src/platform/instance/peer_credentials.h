#pragma once

#include <optional>
#include <sys/types.h>

namespace ondrevo {

// The user id of the process at the other end of a connected local socket, as the kernel
// recorded it at connect time (SO_PEERCRED); nothing when the kernel does not say.
std::optional<uid_t> peerUserId(int socket);

} // namespace ondrevo
