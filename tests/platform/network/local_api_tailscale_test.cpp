#include "platform/network/local_api_tailscale.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace ondrevo {
namespace {

using namespace std::chrono_literals;

// A stand-in for tailscaled on a socket of the test's own: it records each request's head
// and answers it as told, refusing a wrong Host, an Origin or a Referer with 403 as
// tailscaled does. `hold` keeps each connection open without a word until the test ends.
class FakeLocalApi {
public:
    enum class Mode { answer, hold, serverError };

    FakeLocalApi(Mode mode, std::string body) : mode_(mode), body_(std::move(body))
    {
        char pattern[] = "/tmp/ondrevo-localapi-XXXXXX";
        directory_ = ::mkdtemp(pattern);
        path_ = directory_ + "/tailscaled.sock";
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path_.copy(address.sun_path, sizeof(address.sun_path) - 1);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(::listen(listener_, 8), 0);
        thread_ = std::thread([this] { serve(); });
    }

    ~FakeLocalApi()
    {
        ending_ = true;
        thread_.join();
        ::close(listener_);
        std::filesystem::remove_all(directory_);
    }

    const std::string& path() const { return path_; }
    std::string lastHead()
    {
        const std::lock_guard lock(mutex_);
        return head_;
    }

private:
    void serve()
    {
        std::vector<int> held;
        while (!ending_) {
            pollfd ready{listener_, POLLIN, 0};
            if (::poll(&ready, 1, 20) != 1) {
                continue;
            }
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            std::string head;
            char buffer[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                const auto got = ::read(connection, buffer, sizeof buffer);
                if (got <= 0) {
                    break;
                }
                head.append(buffer, static_cast<std::size_t>(got));
            }
            {
                const std::lock_guard lock(mutex_);
                head_ = head;
            }
            if (mode_ == Mode::hold) {
                held.push_back(connection);
                continue;
            }
            const bool valid =
                head.find("\r\nHost: local-tailscaled.sock\r\n") != std::string::npos &&
                head.find("\r\nOrigin:") == std::string::npos &&
                head.find("\r\nReferer:") == std::string::npos;
            const int code = !valid ? 403 : mode_ == Mode::serverError ? 500 : 200;
            // A 500 carries a readable status: only the code may refuse it.
            const std::string body = code == 403 ? "invalid localapi request\n" : body_;
            const std::string reply = "HTTP/1.1 " + std::to_string(code) +
                                      " X\r\nContent-Type: application/json\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body;
            // A client may hang up before the end (it keeps no answer beyond its bound).
            std::size_t sent = 0;
            while (sent < reply.size()) {
                const auto put =
                    ::send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (put <= 0) {
                    break;
                }
                sent += static_cast<std::size_t>(put);
            }
            ::close(connection);
        }
        for (const int connection : held) {
            ::close(connection);
        }
    }

    const Mode mode_;
    const std::string body_;
    std::string directory_;
    std::string path_;
    int listener_ = -1;
    std::atomic<bool> ending_{false};
    std::mutex mutex_;
    std::string head_;
    std::thread thread_;
};

const std::string running = R"({"BackendState":"Running","TUN":true,"Peer":{"nodekey:1":)"
                            R"({"TailscaleIPs":["100.64.0.5"],"Online":true}}})";

// The answer the client gives, waited for far beyond its bound.
std::optional<TailscaleStatus> ask(LocalApiTailscale& client)
{
    std::promise<std::optional<TailscaleStatus>> answered;
    client.askStatus(
        [&](const std::optional<TailscaleStatus>& status) { answered.set_value(status); });
    auto answer = answered.get_future();
    EXPECT_EQ(answer.wait_for(20s), std::future_status::ready);
    return answer.get();
}

TEST(LocalApiTailscale, AsksAsTailscaledExpectsAndReadsItsAnswer)
{
    FakeLocalApi server(FakeLocalApi::Mode::answer, running);
    LocalApiTailscale client(server.path());
    const auto status = ask(client);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->backend, TailscaleStatus::Backend::running);
    ASSERT_EQ(status->peers.size(), 1U);
    EXPECT_TRUE(status->peers[0].online);
    const auto head = server.lastHead();
    EXPECT_EQ(head.rfind("GET /localapi/v0/status HTTP/1.1\r\n", 0), 0U) << head;
}

TEST(LocalApiTailscale, NoAnswerItCanUseIsNothing)
{
    const std::string missing =
        "/tmp/ondrevo-no-such-directory-" + std::to_string(::getpid()) + "/tailscaled.sock";
    LocalApiTailscale absent(missing);
    EXPECT_FALSE(ask(absent)) << "no socket";

    FakeLocalApi failing(FakeLocalApi::Mode::serverError, running);
    LocalApiTailscale erring(failing.path());
    EXPECT_FALSE(ask(erring)) << "a 500";

    FakeLocalApi garbled(FakeLocalApi::Mode::answer, "{\"BackendState\":");
    LocalApiTailscale reading(garbled.path());
    EXPECT_FALSE(ask(reading)) << "a body that is not a status";

    // Far beyond any tailnet's status: not read into memory to the end.
    std::string huge = running;
    huge.insert(huge.size() - 1, ",\"Padding\":\"" + std::string(17 * 1024 * 1024, 'x') + "\"");
    FakeLocalApi flooding(FakeLocalApi::Mode::answer, huge);
    LocalApiTailscale bounded(flooding.path());
    EXPECT_FALSE(ask(bounded)) << "a 17 MiB answer";
}

// A tailscaled that takes the connection and never answers holds the question no longer
// than its bound: the answer comes while the server still holds it.
TEST(LocalApiTailscale, ASilentTailscaledIsNothingWithinTheBound)
{
    FakeLocalApi server(FakeLocalApi::Mode::hold, running);
    LocalApiTailscale client(server.path(), 300ms);
    EXPECT_FALSE(ask(client));
    EXPECT_FALSE(server.lastHead().empty()) << "the question reached the server";
}

// Questions asked while one is under way share the next answer, each given once.
TEST(LocalApiTailscale, EveryQuestionGetsOneAnswer)
{
    FakeLocalApi server(FakeLocalApi::Mode::answer, running);
    LocalApiTailscale client(server.path());
    std::atomic<int> answers{0};
    std::promise<void> all;
    constexpr int questions = 20;
    for (int i = 0; i < questions; ++i) {
        client.askStatus([&](const std::optional<TailscaleStatus>& status) {
            EXPECT_TRUE(status);
            if (++answers == questions) {
                all.set_value();
            }
        });
    }
    EXPECT_EQ(all.get_future().wait_for(20s), std::future_status::ready);
    EXPECT_EQ(answers, questions);
}

} // namespace
} // namespace ondrevo
