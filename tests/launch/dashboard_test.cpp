/*
 * Checks the built-in dashboard address and which address openDashboard hands to the workspace as
 * links come and go. The second test starts the app through the fake controller, feeds links to
 * the delegate and presses between them, comparing the last opened URL with the target then in
 * force. A press must leave both labels unwritten, and no viewer is looked up or launched.
 */
#include "app/app_delegate.h"
#include "fakes/fake_controller.h"
#include "fakes/fake_main_queue.h"
#include "fakes/fake_microphone.h"
#include "fakes/fake_microphone_access.h"
#include "fakes/fake_toolkit.h"
#include "fakes/fake_workspace.h"

#include <boost/url/parse.hpp>
#include <gtest/gtest.h>

namespace ondrevo {
namespace {

using fakes::FakeLabel;

TEST(DefaultDashboard, IsAnHttpsHostWithNoPath)
{
    fakes::MicrophoneLog microphones;
    AppServices services;
    services.toolkit = std::make_unique<fakes::FakeToolkit>();
    services.makeMicrophone = fakes::fakeMicrophones(microphones);
    const AppDelegate delegate(std::move(services));

    const auto& address = delegate.defaultDashboard();
    EXPECT_EQ(address.scheme(), "https");
    EXPECT_FALSE(address.encoded_host().empty());
    EXPECT_TRUE(address.encoded_path().empty());
    EXPECT_FALSE(address.has_query());
    EXPECT_FALSE(address.has_userinfo());
    EXPECT_TRUE(boost::urls::parse_uri(address.buffer()));
}

// One press, one request, for the address of the target as it stands: the default before
// any link, a link's own after it, and a refused link keeps what was there before.
TEST(OpenDashboard, OpensTheTargetsDashboardElseTheDefault)
{
    fakes::FakeController controller;
    auto& delegate = *controller.delegate;
    auto* toolkit = controller.toolkit;
    auto* workspace = controller.workspace;
    delegate.applicationDidFinishLaunching();
    const std::string builtIn(delegate.defaultDashboard().buffer());

    const auto press = [&] {
        // Both labels are copied, not referenced, so the write counts from before the press can be
        // compared with the live ones after it.
        const FakeLabel detail = *toolkit->labels.at(0);
        const FakeLabel status = *toolkit->labels.at(1);
        const auto before = workspace->openedUrls.size();
        delegate.openDashboard();
        EXPECT_EQ(workspace->openedUrls.size(), before + 1);
        EXPECT_EQ(toolkit->labels[0]->textWrites, detail.textWrites);
        EXPECT_EQ(toolkit->labels[1]->textWrites, status.textWrites);
        EXPECT_EQ(toolkit->labels[1]->colorWrites, status.colorWrites);
        return workspace->openedUrls.back();
    };
    const std::string refused = "ondrevo://connect?host=8.8.8.8&dashboard=https://evil.example";

    EXPECT_EQ(press(), builtIn);
    delegate.application({refused});
    EXPECT_EQ(press(), builtIn);
    EXPECT_EQ(press(), builtIn) << "repeated presses are not held back";

    // The second question mark and second equals sign after "dashboard" belong to its value, so
    // ?tab=desk has to come through uncut.
    delegate.application(
        {"ondrevo://connect?host=100.64.0.7&dashboard=https://cloud.example/team/7?tab=desk"});
    EXPECT_EQ(press(), "https://cloud.example/team/7?tab=desk");
    delegate.application({refused});
    EXPECT_EQ(press(), "https://cloud.example/team/7?tab=desk");

    delegate.application({"ondrevo://connect?host=100.64.0.8&dashboard=https://other.example"});
    EXPECT_EQ(press(), "https://other.example");
    EXPECT_TRUE(workspace->lookups.empty());
    EXPECT_TRUE(workspace->launches.empty());
}

} // namespace
} // namespace ondrevo
