#include "platform/network/interface_events.h"

#include <array>
#include <cerrno>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ondrevo {

InterfaceEvents::InterfaceEvents()
    : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE))
{
    if (fd_ < 0) {
        return;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // A rule (Tailscale's "lookup 52") can change the route as much as a route or an
    // interface can.
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV4_RULE;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

InterfaceEvents::~InterfaceEvents()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool InterfaceEvents::drain()
{
    if (fd_ < 0) {
        return false;
    }
    bool any = false;
    std::array<char, 8192> buffer;
    for (;;) {
        const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got > 0) {
            any = true;
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // ENOBUFS: notices were lost, and the state is to be looked at afresh.
        if (got < 0 && errno == ENOBUFS) {
            any = true;
            continue;
        }
        return any;
    }
}

} // namespace ondrevo
