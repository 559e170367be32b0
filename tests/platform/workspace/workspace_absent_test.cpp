/*
 * Checks what the user is told on opening the desktop when no viewer is installed. The global
 * environment takes the viewer entry away before the test runs; the controller then works with the
 * real Qt workspace and main queue, and with a fake toolkit whose labels the test reads.
 */
#include "app/app_delegate.h"
#include "fakes/fake_microphone.h"
#include "fakes/fake_microphone_access.h"
#include "fakes/fake_toolkit.h"
#include "platform/qt/qt_main_queue.h"
#include "platform/qt/qt_workspace.h"
#include "viewer_install.h"

#include <gtest/gtest.h>

namespace ondrevo {
namespace {

// An empty desktop: no viewer entry anywhere in the XDG data directories.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new fixtures::ViewerInstall(false)); // owned by GoogleTest

TEST(QtWorkspace, WithoutAViewerEntryOpenDesktopAsksToInstallIt)
{
    auto ownedToolkit = std::make_unique<fakes::FakeToolkit>();
    // Taken before the toolkit is moved into the services, because the test reads its labels
    // later.
    auto* toolkit = ownedToolkit.get();
    // Declared before the delegate, so the log outlives the controller that uses the fake
    // microphones.
    fakes::MicrophoneLog microphones;
    AppServices services;
    services.toolkit = std::move(ownedToolkit);
    services.mainQueue = std::make_unique<QtMainQueue>();
    services.workspace = std::make_unique<QtWorkspace>();
    services.microphoneAccess = std::make_unique<fakes::FakeMicrophoneAccess>();
    services.makeMicrophone = fakes::fakeMicrophones(microphones);
    AppDelegate delegate(std::move(services));
    delegate.applicationDidFinishLaunching();

    delegate.application({"ondrevo://connect?host=100.64.12.34&dashboard=https://cloud.example"});
    delegate.openDesktop();
    EXPECT_EQ(toolkit->labels.at(1)->text,
              "Install Moonlight from moonlight-stream.org, then try again.");
    EXPECT_EQ(QtWorkspace().runningApplicationCount("com.moonlight-stream.Moonlight"), 0U);
}

} // namespace
} // namespace ondrevo
