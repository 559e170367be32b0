/*
 * Runs the link handoff client against a scripted peer on a real Unix socket and checks which
 * outcome the peer's behaviour leads to. The tests use Instance, which owns a private directory
 * and a socket path in it. bind() has to come before serve(), because the serving thread accepts
 * on the socket that bind() created. The test thread then calls the client's send while the
 * serving thread plays the instance.
 */
#include "link/handoff_message.h"
#include "platform/instance/link_handoff_client.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace ondrevo {
namespace {

using namespace std::chrono_literals;
using link_handoff_client::Outcome;

// What the instance's side does with one connection it accepted.
using Behaviour = std::function<void(int client, std::size_t messageSize)>;

// Counts the bytes and throws them away. It stops early when the client closes or recv fails, so a
// client that gives up does not leave the serving thread waiting.
void readAll(int client, std::size_t size)
{
    std::string buffer(64 * 1024, '\0');
    for (std::size_t got = 0; got < size;) {
        const auto n = ::recv(client, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
            return;
        }
        got += static_cast<std::size_t>(n);
    }
}

void answer(int client, char byte)
{
    // MSG_NOSIGNAL turns a write to a client that has already gone into an error return; without
    // it SIGPIPE would end the whole test process.
    ASSERT_EQ(::send(client, &byte, 1, MSG_NOSIGNAL), 1);
}

// A socket at a private path, bound and (unless told otherwise) listening, and a thread
// that serves the first connection with a behaviour.
struct Instance {
    std::filesystem::path directory;
    std::string path;
    int socket = -1;
    std::thread serving;

    Instance()
    {
        // mkdtemp writes the final name over the XXXXXX, so it needs a writable string.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "ondrevo-client-XXXXXX").string();
        directory = ::mkdtemp(pattern.data());
        path = (directory / "ondrevo.socket").string();
    }
    ~Instance()
    {
        // The join comes first: the thread still uses the socket, and destroying a joinable
        // std::thread ends the process.
        if (serving.joinable()) {
            serving.join();
        }
        if (socket >= 0) {
            ::close(socket);
        }
        std::filesystem::remove_all(directory);
    }

    void bind(bool listening)
    {
        socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed and the last byte is never written, so the path keeps its
        // terminating null.
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        // Without listen() the socket file exists but a connection to it is refused.
        if (listening) {
            ASSERT_EQ(::listen(socket, 4), 0);
        }
    }

    void serve(Behaviour behaviour, std::size_t messageSize)
    {
        // The thread uses this Instance through its pointer, so the Instance must stay in place
        // until the join. accept() blocks until a client connects: a test that calls serve() has
        // to make a connection, or the join would wait forever.
        serving = std::thread([this, behaviour = std::move(behaviour), messageSize] {
            const int client = ::accept(socket, nullptr, nullptr);
            if (client >= 0) {
                behaviour(client, messageSize);
                ::close(client);
            }
        });
    }
};

const std::string smallMessage = *handoff::encode({{"ondrevo://connect?host=100.64.0.1"}, {}});
// Far more than a socket's buffers hold: still going out when the instance answers.
const std::string largeMessage(4 * 1024 * 1024, 'x');

TEST(LinkHandoffClient, WhatTheInstanceDoesDecidesTheOutcome)
{
    struct Case {
        const char* name;
        const std::string* message;
        Behaviour behaviour;
        Outcome expected;
    };
    // The large cases never read, so the client is stopped partway through its sending when the
    // byte or the close arrives. What the instance said must count for more than the send that
    // broke off: an acknowledgement still means delivered.
    const Case cases[] = {
        {"reads and acknowledges", &smallMessage,
         [](int c, std::size_t size) {
             readAll(c, size);
             answer(c, handoff::acknowledgement);
         },
         Outcome::delivered},
        {"answers busy at once", &smallMessage,
         [](int c, std::size_t) { answer(c, handoff::busy); }, Outcome::turnedAway},
        {"reads and closes without a word", &smallMessage,
         [](int c, std::size_t size) { readAll(c, size); }, Outcome::turnedAway},
        {"acknowledges while the message is still going out", &largeMessage,
         [](int c, std::size_t) { answer(c, handoff::acknowledgement); }, Outcome::delivered},
        {"turns away while the message is still going out", &largeMessage,
         [](int c, std::size_t) { answer(c, handoff::busy); }, Outcome::turnedAway},
        {"closes while the message is still going out", &largeMessage, [](int, std::size_t) {},
         Outcome::turnedAway},
    };
    for (const auto& c : cases) {
        // A new Instance for each case, because serve() takes one connection only.
        Instance instance;
        instance.bind(true);
        instance.serve(c.behaviour, c.message->size());
        EXPECT_EQ(link_handoff_client::send(QString::fromStdString(instance.path), *c.message, 5s),
                  c.expected)
            << c.name;
    }
}

TEST(LinkHandoffClient, NothingListeningIsNoInstance)
{
    Instance absent;
    EXPECT_EQ(link_handoff_client::send(QString::fromStdString(absent.path), smallMessage, 1s),
              Outcome::noInstance);
    // The file a crashed instance leaves behind.
    Instance stale;
    // The socket file is there, but connecting to it is refused.
    stale.bind(false);
    EXPECT_EQ(link_handoff_client::send(QString::fromStdString(stale.path), smallMessage, 1s),
              Outcome::noInstance);
}

// An instance that takes the connection but never answers may have the links: the launch
// gives up once its time is up, and not much later.
TEST(LinkHandoffClient, NoAnswerInTimeIsAFailure)
{
    Instance hung;
    hung.bind(true);
    // Nothing is ever written to this pipe; closing its write end is what ends the read in the
    // serving thread.
    int never[2];
    ASSERT_EQ(::pipe(never), 0);
    hung.serve(
        [&never](int c, std::size_t size) {
            readAll(c, size);
            char ignored = 0;
            // Holds the connection until the client has given up.
            (void)!::read(never[0], &ignored, 1);
        },
        smallMessage.size());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(link_handoff_client::send(QString::fromStdString(hung.path), smallMessage, 300ms),
              Outcome::failed);
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the client really waited; the upper one is loose so that a slow
    // machine does not fail the test.
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s);
    ::close(never[1]);
    // Joined here and not left to the destructor: the thread still uses the pipe's read end and
    // the array itself, which is declared after hung and so goes out of scope before it.
    hung.serving.join();
    ::close(never[0]);
}

} // namespace
} // namespace ondrevo
