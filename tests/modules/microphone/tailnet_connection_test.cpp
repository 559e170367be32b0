#include "modules/microphone/spin_until.h"
#include "modules/microphone/tailnet_connection.h"
#include "platform/network/private_network.h"
#include "platform/tailnet.h"
#include "texts/sentences.h"

#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// Each of the connection's protections on its own, in a network namespace of the test's own
// (run through with_privileges.sh network): a laptop whose default route leads into a LAN
// (a veth whose far end counts what reaches it), and Tailscale as a tun device that the test
// holds, so that what the kernel sends into the tailnet is read here.

namespace ondrevo {
namespace {

using namespace std::chrono_literals;
using testing::run;

constexpr const char* host = "100.64.0.5";
constexpr std::uint16_t port = 5004;

using testing::spinUntil;

// The connection's sockets as it makes them, but before the first, `lose` runs: the interface
// goes between the kernel's answer and the socket's bind or connect. `lost` tells that it ran.
TailnetConnection::SocketFactory losingTheFirst(std::function<void()> lose, bool& lost)
{
    return [lose = std::move(lose), &lost](const std::string& to, std::uint16_t remote,
                                           std::uint16_t local, int index) {
        if (!lost) {
            lost = true;
            lose();
        }
        return TailnetConnection::pinnedSocket(to, remote, local, index);
    };
}

class Laptop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testing::enterPrivateNetwork()) {
            GTEST_SKIP() << "no network namespace of the test's own";
        }
        ASSERT_TRUE(run("ip link add lan0 type veth peer name lan1 && ip link set lan1 up && "
                        "ip addr add 198.18.0.2/24 dev lan0 && ip link set lan0 up && "
                        "ip route add default via 198.18.0.1"));
        tailscaleUp();
    }

    void tailscaleUp()
    {
        tun_ = std::make_unique<testing::TunDevice>("tailscale0");
        ASSERT_TRUE(tun_->ok()) << "cannot make a tun device: is /dev/net/tun open to this user?";
        ASSERT_TRUE(testing::tailscaleRoutes("tailscale0", "100.100.0.1", {host}));
    }

    // What has reached the LAN's far end since the test began.
    std::uint64_t onTheLan() { return testing::packetsReceived("lan1") - lanBefore_; }

    // Starts the connection and waits, bounded, until its datagrams come out of the tun.
    void startStreaming(TailnetConnection& connection)
    {
        connection.start([this](const std::string& text) { failures_.push_back(text); });
        const std::vector<std::uint8_t> datagram(172, 0x5a);
        ASSERT_TRUE(spinUntil([&] {
            connection.send(datagram);
            return tun_->takeDatagramsTo(port) > 0;
        })) << "nothing came through the tailnet";
        lanBefore_ = testing::packetsReceived("lan1");
    }

    // Sends `count` datagrams without giving the event loop a turn.
    static void sendAtOnce(TailnetConnection& connection, int count)
    {
        const std::vector<std::uint8_t> datagram(172, 0x5a);
        for (int i = 0; i < count; ++i) {
            connection.send(datagram);
        }
    }

    std::unique_ptr<testing::TunDevice> tun_;
    std::vector<std::string> failures_;
    std::uint64_t lanBefore_ = 0;
};

// The pin alone: the route in table 52 goes and the connection has not yet heard of it (no
// turn of its event loop), so it still sends; bound to tailscale0, the datagrams still leave
// by it, and none by the default route.
TEST_F(Laptop, PinnedSocketKeepsSendsOnTheTunWhenItsRouteGoes)
{
    TailnetConnection connection(host, port, port);
    startStreaming(connection);
    ASSERT_TRUE(run(std::string("ip route del ") + host + "/32 dev tailscale0 table 52"));
    sendAtOnce(connection, 20);
    EXPECT_EQ(tun_->takeDatagramsTo(port), 20);
    EXPECT_EQ(onTheLan(), 0u);
    EXPECT_TRUE(failures_.empty());
}

// The drop alone: once the connection has heard that the tailnet no longer reaches the host,
// it sends nothing, not even into the pinned tun (where the kernel, with no route, would take
// the host to be on the link); when the route is back, it sends again.
TEST_F(Laptop, SendsAreDroppedWhileTheTailnetIsAway)
{
    TailnetConnection connection(host, port, port);
    startStreaming(connection);
    ASSERT_TRUE(run(std::string("ip route del ") + host + "/32 dev tailscale0 table 52"));
    // The notice is in the connection's socket once the command is done; one turn reads it.
    QCoreApplication::processEvents();
    sendAtOnce(connection, 20);
    EXPECT_EQ(tun_->takeDatagramsTo(port), 0);
    EXPECT_EQ(onTheLan(), 0u);

    ASSERT_TRUE(run(std::string("ip route add ") + host + "/32 dev tailscale0 table 52"));
    QCoreApplication::processEvents();
    sendAtOnce(connection, 20);
    EXPECT_EQ(tun_->takeDatagramsTo(port), 20);
    EXPECT_EQ(onTheLan(), 0u);
    EXPECT_TRUE(failures_.empty());
}

// The interface goes between the kernel's answer and the socket's bind (ENODEV) or connect
// (ENETUNREACH): the tailnet is away, with its patience, not a failure; once Tailscale is
// back the stream goes on through it.
TEST_F(Laptop, InterfaceLostBeforeTheSocketTakesItIsPatience)
{
    struct Race {
        const char* name;
        std::function<void()> lose;
        std::function<void()> restore;
    };
    const std::vector<Race> races = {
        {"removed (ENODEV)", [this] { tun_->close(); },
         [this] {
             tailscaleUp();
         }},
        {"down (ENETUNREACH)", [] { ASSERT_TRUE(run("ip link set tailscale0 down")); },
         [] {
             ASSERT_TRUE(run(std::string("ip link set tailscale0 up && ip route add ") + host +
                             "/32 dev tailscale0 table 52"));
         }},
    };
    for (const auto& race : races) {
        SCOPED_TRACE(race.name);
        failures_.clear();
        bool lost = false;
        TailnetConnection connection(host, port, port, losingTheFirst(race.lose, lost));
        connection.start([this](const std::string& text) { failures_.push_back(text); });
        ASSERT_TRUE(lost);
        QCoreApplication::processEvents();
        EXPECT_TRUE(failures_.empty());
        race.restore();
        const std::vector<std::uint8_t> datagram(172, 0x5a);
        EXPECT_TRUE(spinUntil([&] {
            connection.send(datagram);
            return tun_->takeDatagramsTo(port) > 0;
        })) << "the stream did not go on through the tailnet";
        EXPECT_TRUE(failures_.empty()) << failures_.front();
        connection.cancel();
    }
}

// Lost so, and not back within the patience: the tailnet's own sentence, not before.
TEST_F(Laptop, InterfaceLostBeforeTheSocketAndNotBackFailsAfterThePatience)
{
    bool lost = false;
    TailnetConnection connection(host, port, port, losingTheFirst([this] { tun_->close(); }, lost));
    const auto start = std::chrono::steady_clock::now();
    connection.start([this](const std::string& text) { failures_.push_back(text); });
    ASSERT_TRUE(spinUntil([&] { return !failures_.empty(); }, 15s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, TailnetConnection::patience);
    EXPECT_EQ(failures_, std::vector<std::string>{sentences::tailnetNoLongerReaches(host)});
    EXPECT_EQ(onTheLan(), 0u);
}

} // namespace
} // namespace ondrevo
