#include "fakes/fake_tailscale.h"
#include "modules/microphone/spin_until.h"
#include "modules/microphone/tailscale_tailnet.h"
#include "modules/microphone/tailscale_watch.h"

#include <QCoreApplication>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ondrevo {
namespace {

using namespace std::chrono_literals;
using Backend = TailscaleStatus::Backend;

const std::string host = "100.64.0.5";

using testing::spinUntil;

struct FakeInner final : DatagramConnection {
    void start(FailureHandler onFailed) override { handler = std::move(onFailed); }
    void send(std::span<const std::uint8_t>) override { ++sent; }
    void cancel() override { handler = nullptr; }

    FailureHandler handler;
    int sent = 0;
};

TailscaleStatus withPeer(bool online, Backend backend = Backend::running)
{
    return {backend, true, {{{host}, online, false, {}}}};
}

// The watch asks on its beat; only a peer lost fails it, once, with its sentence; an answer
// of no tailscaled, or of the peer online, fails nothing.
TEST(TailscaleWatch, OnlyALostPeerFailsTheConnectionAndOnlyOnce)
{
    auto tailscale = std::make_shared<fakes::FakeTailscale>();
    tailscale->holding = true;
    auto inner = std::make_unique<FakeInner>();
    auto* innerView = inner.get();
    TailscaleWatch watch(std::move(inner), tailscale, host, 10ms);
    std::vector<std::string> failures;
    watch.start([&](const std::string& description) { failures.push_back(description); });
    watch.send({});
    EXPECT_EQ(innerView->sent, 1);

    const auto answerNext = [&](const std::optional<TailscaleStatus>& status) {
        const auto before = tailscale->held.size();
        ASSERT_TRUE(spinUntil([&] { return tailscale->held.size() > before; }));
        // Given on a thread of the client's own, as the real client gives it.
        std::thread([&] { tailscale->held.back()(status); }).join();
        // The answer is queued to this thread by now: deliver it, and whatever it causes.
        QCoreApplication::sendPostedEvents();
    };
    answerNext(std::nullopt);
    answerNext(withPeer(true));
    EXPECT_TRUE(failures.empty());
    answerNext(withPeer(false));
    ASSERT_TRUE(spinUntil([&] { return !failures.empty(); }));
    ASSERT_EQ(failures, std::vector<std::string>{"100.64.0.5 went offline on your tailnet."});

    // Failed, the watch asks no more, and the inner connection's own failure is not told.
    const auto asked = tailscale->asked;
    spinUntil([] { return false; }, 50ms);
    EXPECT_EQ(tailscale->asked, asked);
    if (innerView->handler) {
        innerView->handler("late");
    }
    EXPECT_EQ(failures.size(), 1U);
}

TEST(TailscaleWatch, TheInnerConnectionsFailureIsTheWatchsOwn)
{
    auto tailscale = std::make_shared<fakes::FakeTailscale>();
    auto inner = std::make_unique<FakeInner>();
    auto* innerView = inner.get();
    TailscaleWatch watch(std::move(inner), tailscale, host, 10s);
    std::vector<std::string> failures;
    watch.start([&](const std::string& description) { failures.push_back(description); });
    innerView->handler("Tailscale no longer reaches 100.64.0.5.");
    EXPECT_EQ(failures, std::vector<std::string>{"Tailscale no longer reaches 100.64.0.5."});
}

// An answer that comes once the watch is gone, as it may from the client's thread, reaches
// nothing.
TEST(TailscaleWatch, AnAnswerAfterTheWatchIsGoneReachesNothing)
{
    auto tailscale = std::make_shared<fakes::FakeTailscale>();
    tailscale->holding = true;
    bool failed = false;
    {
        TailscaleWatch watch(std::make_unique<FakeInner>(), tailscale, host, 10ms);
        watch.start([&](const std::string&) { failed = true; });
        ASSERT_TRUE(spinUntil([&] { return !tailscale->held.empty(); }));
    }
    std::thread([&] { tailscale->held.front()(withPeer(false, Backend::stopped)); }).join();
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(failed);
}

// Before a stream starts: Tailscale's reason when it gives one; otherwise, and when it does
// not answer at all, the route's. The test's own namespace has no tailnet, so the route
// refuses.
TEST(TailscaleTailnet, TailscalesReasonElseTheRoutesEvenWithoutAnAnswer)
{
    struct Case {
        const char* name;
        std::optional<TailscaleStatus> answer;
        bool holding;
        TailnetReason::Kind kind;
    };
    const Case cases[] = {
        {"stopped", TailscaleStatus{Backend::stopped, true, {}}, false,
         TailnetReason::Kind::notConnected},
        {"peer online", withPeer(true), false, TailnetReason::Kind::notRouted},
        {"no tailscaled", std::nullopt, false, TailnetReason::Kind::notRouted},
        {"an answer that never comes", std::nullopt, true, TailnetReason::Kind::notRouted},
    };
    for (const auto& c : cases) {
        auto tailscale = std::make_shared<fakes::FakeTailscale>();
        tailscale->status = c.answer;
        tailscale->holding = c.holding;
        TailscaleTailnet tailnet(tailscale, 5004, 5004);
        const auto refusal = tailnet.refusal(host);
        ASSERT_TRUE(refusal) << c.name;
        EXPECT_EQ(refusal->kind, c.kind) << c.name;
    }
}

} // namespace
} // namespace ondrevo

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
