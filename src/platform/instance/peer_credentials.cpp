/*
 * Asks the kernel which user is at the other end of a local socket; an answer of unexpected size
 * counts as none.
 */
#include "platform/instance/peer_credentials.h"

#include <sys/socket.h>

namespace ondrevo {

std::optional<uid_t> peerUserId(int socket)
{
    struct ucred credentials = {};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof(credentials)) {
        return std::nullopt;
    }
    return credentials.uid;
}

} // namespace ondrevo
