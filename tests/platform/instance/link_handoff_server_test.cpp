/*
 * Checks with real processes that the handoff server takes links from its own user and turns
 * another user away. The test forks a server that gives up root, waits on one pipe until it
 * listens, and then sends the same message twice: as root, and from a second child that runs as
 * the server's user. A second pipe brings back one byte for each handover, so the parent can tell
 * what got through.
 */
#include "link/handoff_message.h"
#include "platform/instance/link_handoff_client.h"
#include "platform/instance/link_handoff_server.h"

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ondrevo {
namespace {

using namespace std::chrono_literals;

constexpr uid_t otherUser = 65534;

const std::string exampleLink =
    "ondrevo://connect?host=100.64.0.1&bitrate=12&fps=60&dashboard=https://10.0.0.5/home";

// Gives -1 when the wait fails or a signal ended the child, so a crash cannot pass for an exit
// status.
int exitStatus(pid_t child)
{
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

void becomeOtherUser()
{
    // The group goes first: once setuid has given up root, the process may no longer change its
    // group.
    if (::setgid(otherUser) != 0 || ::setuid(otherUser) != 0) {
        std::_Exit(99);
    }
}

// The socket's directory and mode already keep other users out; this shows that the
// server does not rely on them alone. It runs as another user, so that the test, as root,
// can still reach it past the permissions and be the stranger.
TEST(LinkHandoffServer, TakesLinksOnlyFromItsOwnUser)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as two users";
    }
    std::string pattern =
        (std::filesystem::temp_directory_path() / "ondrevo-server-XXXXXX").string();
    const std::string directory = ::mkdtemp(pattern.data());
    // The server binds its socket after giving up root, so its user must be able to write here.
    ASSERT_EQ(::chown(directory.c_str(), otherUser, otherUser), 0);
    const std::string path = directory + "/ondrevo.socket";

    int ready[2];
    int delivered[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(delivered), 0);

    const pid_t server = ::fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        becomeOtherUser();
        int argc = 1;
        char name[] = "server";
        char* argv[] = {name, nullptr};
        QCoreApplication application(argc, argv);
        LinkHandoffServer handoff(QString::fromStdString(path), [&](Handover handover) {
            // Anything but exactly the one link sent becomes '?', which the final comparison then
            // shows.
            const char byte = handover.links == std::vector<std::string>{exampleLink} ? 'L' : '?';
            (void)!::write(delivered[1], &byte, 1);
        });
        const char byte = handoff.listen() ? 'R' : 'F';
        (void)!::write(ready[1], &byte, 1);
        // Bounds the server's life, so both sends have to be served within these two seconds.
        QTimer::singleShot(2s, &application, &QCoreApplication::quit);
        QCoreApplication::exec();
        // Leaves without running the exit handlers and static destructors that the child inherited
        // from the test process.
        std::_Exit(0);
    }
    ::close(ready[1]);
    ::close(delivered[1]);
    char byte = 0;
    // Keeps the client from connecting before the server listens. The parent's write end is
    // closed, so a server that dies early gives end of file here and not a hang.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'R');

    const auto message = *handoff::encode({{exampleLink}, {}});
    EXPECT_EQ(link_handoff_client::send(QString::fromStdString(path), message, 1500ms),
              link_handoff_client::Outcome::turnedAway);

    const pid_t own = ::fork();
    ASSERT_GE(own, 0);
    if (own == 0) {
        becomeOtherUser();
        const auto sent = link_handoff_client::send(QString::fromStdString(path), message, 1500ms);
        std::_Exit(sent == link_handoff_client::Outcome::delivered ? 0 : 1);
    }
    EXPECT_EQ(exitStatus(own), 0);

    EXPECT_EQ(exitStatus(server), 0);
    std::string deliveries;
    // Ends at end of file, since the server has exited and the parent closed its write end before
    // forking the second child.
    while (::read(delivered[0], &byte, 1) == 1) {
        deliveries += byte;
    }
    EXPECT_EQ(deliveries, "L");
    ::close(ready[0]);
    ::close(delivered[0]);
    std::filesystem::remove_all(directory);
}

} // namespace
} // namespace ondrevo
