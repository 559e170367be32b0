#include "fakes/fake_toolkit.h"
#include "platform/applications/desktop_workspace.h"
#include "viewer_install.h"
#include "workspace_controller.h"

#include <gtest/gtest.h>

namespace ondrevo {
namespace {

// An empty desktop: no viewer entry anywhere in the XDG data directories.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new fixtures::ViewerInstall(false)); // owned by GoogleTest

TEST(DesktopWorkspace, WithoutAViewerEntryOpenDesktopAsksToInstallIt)
{
    fixtures::WorkspaceController controller;
    auto* toolkit = controller.toolkit;
    auto& delegate = *controller.delegate;

    delegate.application({"ondrevo://connect?host=100.64.12.34&dashboard=https://cloud.example"});
    delegate.openDesktop();
    EXPECT_EQ(toolkit->labels.at(1)->text,
              "Install Moonlight from moonlight-stream.org, then try again.");
    EXPECT_EQ(DesktopWorkspace().runningApplicationCount("com.moonlight-stream.Moonlight"), 0U);
}

} // namespace
} // namespace ondrevo
