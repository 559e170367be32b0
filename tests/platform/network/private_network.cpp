/*
 * Gives tests a network they can change and measure: a thread moves into a fresh namespace, shell
 * commands set up devices and routes there, and packet counters or a tun device show where traffic
 * went. enterPrivateNetwork has to come first, since whatever is set up before it lands in the
 * namespace being left.
 */
#include "platform/network/private_network.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <net/if.h>
// After net/if.h, whose ifreq it uses.
#include <linux/if_tun.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sched.h>
#include <sstream>
#include <sys/ioctl.h>
#include <unistd.h>

namespace ondrevo::testing {

bool enterPrivateNetwork()
{
    // Must precede the commands, whose processes inherit the calling thread's namespace. A new
    // namespace starts with lo down; of the two IPv6 settings, `default` is the one that reaches
    // interfaces made later.
    if (::unshare(CLONE_NEWNET) != 0) {
        return false;
    }
    return run("ip link set lo up") && run("sysctl -qw net.ipv6.conf.all.disable_ipv6=1") &&
           run("sysctl -qw net.ipv6.conf.default.disable_ipv6=1");
}

// The PATH assignment is a prefix to the first simple command only: in "a && b", b is looked up
// with the caller's PATH.
bool run(const std::string& command)
{
    // Root's tools, wherever the caller's PATH leaves them out.
    const std::string line = "PATH=$PATH:/usr/sbin:/sbin " + command;
    return std::system(line.c_str()) == 0;
}

namespace {

// Fields of the interface's line in /proc/net/dev: received packets are the 2nd number, sent
// ones the 10th.
std::uint64_t devField(const std::string& interface, int field)
{
    std::ifstream dev("/proc/self/net/dev");
    for (std::string line; std::getline(dev, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string name = line.substr(0, colon);
        name.erase(0, name.find_first_not_of(' '));
        if (name != interface) {
            continue;
        }
        std::istringstream numbers(line.substr(colon + 1));
        std::uint64_t value = 0;
        // field counts from 0, so field + 1 numbers are read and the last one stays in value.
        for (int i = 0; i <= field; ++i) {
            numbers >> value;
        }
        return value;
    }
    // An interface that is not listed reads as 0, the same as one without traffic.
    return 0;
}

} // namespace

std::uint64_t packetsReceived(const std::string& interface)
{
    return devField(interface, 1);
}

std::uint64_t packetsSent(const std::string& interface)
{
    return devField(interface, 9);
}

int interfaceIndex(const std::string& interface)
{
    return static_cast<int>(::if_nametoindex(interface.c_str()));
}

// O_NONBLOCK lets takeDatagramsTo stop once the queue is empty. O_CLOEXEC keeps the descriptor out
// of commands started by run, where a copy could hold the device open after close().
TunDevice::TunDevice(const std::string& name)
    : fd_(::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC))
{
    if (fd_ < 0) {
        return;
    }
    ifreq request{};
    // Without IFF_NO_PI each read would begin with 4 extra bytes, and takeDatagramsTo expects the
    // IP header at offset 0.
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (::ioctl(fd_, TUNSETIFF, &request) < 0) {
        close();
    }
}

TunDevice::~TunDevice()
{
    close();
}

void TunDevice::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// Empties the whole queue: packets for other ports are read and dropped, so a later call for
// another port will not find them.
int TunDevice::takeDatagramsTo(std::uint16_t port)
{
    int count = 0;
    unsigned char packet[65536];
    for (ssize_t got; fd_ >= 0 && (got = ::read(fd_, packet, sizeof packet)) > 0;) {
        if (static_cast<std::size_t>(got) < sizeof(iphdr)) {
            continue;
        }
        iphdr ip;
        std::memcpy(&ip, packet, sizeof ip);
        // ihl counts 32-bit words: 5 means 20 bytes, so with UDP's 8 the packet needs at least 28.
        const std::size_t header = static_cast<std::size_t>(ip.ihl) * 4;
        if (ip.version != 4 || ip.protocol != IPPROTO_UDP ||
            static_cast<std::size_t>(got) < header + sizeof(udphdr)) {
            continue;
        }
        udphdr udp;
        std::memcpy(&udp, packet + header, sizeof udp);
        count += ntohs(udp.dest) == port ? 1 : 0;
    }
    return count;
}

bool tailscaleRoutes(const std::string& device, const std::string& self,
                     const std::vector<std::string>& peers)
{
    // The arguments go in unquoted, so each must be a single plain shell word.
    std::string command = "bash " ONDREVO_TAILSCALE_ROUTES " " + device + " " + self;
    for (const auto& peer : peers) {
        command += " " + peer;
    }
    return run(command);
}

} // namespace ondrevo::testing
