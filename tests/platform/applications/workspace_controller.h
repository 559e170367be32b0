/*
 * Assembles an application delegate from real and fake services and finishes its launch, so a test
 * can call the delegate directly and read the outcome from the fake toolkit's labels.
 */
#pragma once

#include "app/app_delegate.h"
#include "fakes/fake_microphone.h"
#include "fakes/fake_microphone_access.h"
#include "fakes/fake_tailnet.h"
#include "fakes/fake_tailscale.h"
#include "fakes/fake_toolkit.h"
#include "platform/applications/desktop_workspace.h"
#include "platform/qt/qt_main_queue.h"

#include <memory>

namespace ondrevo::fixtures {

// A launched controller whose workspace and main queue are the real Linux ones; only the
// window toolkit and the microphone are fakes.
struct WorkspaceController {
    WorkspaceController()
    {
        auto madeToolkit = std::make_unique<fakes::FakeToolkit>();
        // Taken before the move below empties madeToolkit; this raw pointer does not keep the
        // toolkit alive.
        toolkit = madeToolkit.get();
        AppServices services;
        services.toolkit = std::move(madeToolkit);
        // A launch's outcome arrives through this queue, so callers must process Qt events, as
        // waitFor does, before reading it.
        services.mainQueue = std::make_unique<QtMainQueue>();
        services.workspace = std::make_unique<DesktopWorkspace>();
        services.microphoneAccess = std::make_unique<fakes::FakeMicrophoneAccess>();
        services.tailnet = std::make_unique<fakes::FakeTailnet>();
        services.tailscale = std::make_unique<fakes::FakeTailscale>();
        services.makeMicrophone = fakes::fakeMicrophones(microphones);
        delegate = std::make_unique<AppDelegate>(std::move(services));
        delegate->applicationDidFinishLaunching();
    }

    // Declared ahead of delegate, so it is destroyed after it.
    fakes::MicrophoneLog microphones;
    fakes::FakeToolkit* toolkit = nullptr;
    std::unique_ptr<AppDelegate> delegate;
};

} // namespace ondrevo::fixtures
