#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ondrevo::testing {

// A network namespace of the test's own, for the calling thread (gtest's, which makes the
// sockets under test) and the commands it runs: unshare(CLONE_NEWNET), as root or as root of
// a user namespace (tests/tools/with_privileges.sh network). Nothing made in it is seen
// outside, so tests in it run side by side; it goes with the process. IPv6 is off in it, so
// that an interface's own chatter (router solicitations, MLD) is not counted as traffic.
// Returns false when the process may not make one.
bool enterPrivateNetwork();

// Runs a shell command in the namespace (`ip …`); true when it succeeded. Its output goes
// to the test's.
bool run(const std::string& command);

// Packets the interface has sent, and received, by /proc/net/dev (this namespace's).
std::uint64_t packetsSent(const std::string& interface);
std::uint64_t packetsReceived(const std::string& interface);

// The interface's index in this namespace, 0 when there is none.
int interfaceIndex(const std::string& interface);

// A tun device held open by the test, as tailscaled holds tailscale0: what the kernel routes
// into it is read here instead of being carried anywhere. Closing it removes the device.
class TunDevice {
public:
    explicit TunDevice(const std::string& name);
    ~TunDevice();
    TunDevice(const TunDevice&) = delete;
    TunDevice& operator=(const TunDevice&) = delete;

    bool ok() const { return fd_ >= 0; }
    // Removes the device now, as a crash of tailscaled would.
    void close();
    // The UDP datagrams that came out of the device for `port`, read without waiting.
    int takeDatagramsTo(std::uint16_t port);

private:
    int fd_ = -1;
};

// Tailscale's routing on Linux in this namespace, on `device` (up, holding `self`/32): the
// rules at 5210, 5230, 5250 and 5270, and in table 52 one /32 for each of `peers` and for
// 100.100.100.100. What tests/tools/tailscale_routes.sh makes for the shell tests.
bool tailscaleRoutes(const std::string& device, const std::string& self,
                     const std::vector<std::string>& peers);

} // namespace ondrevo::testing
