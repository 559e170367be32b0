#pragma once

#include "app/app_delegate.h"
#include "fakes/fake_main_queue.h"
#include "fakes/fake_microphone.h"
#include "fakes/fake_microphone_access.h"
#include "fakes/fake_tailnet.h"
#include "fakes/fake_tailscale.h"
#include "fakes/fake_toolkit.h"
#include "fakes/fake_workspace.h"

#include <memory>

namespace ondrevo::fakes {

// A controller on fakes, with raw views of what it owns so a test can look inside.
struct FakeController {
    FakeController()
    {
        auto madeToolkit = std::make_unique<FakeToolkit>();
        auto madeAccess = std::make_unique<FakeMicrophoneAccess>();
        auto madeQueue = std::make_unique<FakeMainQueue>();
        auto madeWorkspace = std::make_unique<FakeWorkspace>();
        auto madeTailnet = std::make_unique<FakeTailnet>();
        auto madeTailscale = std::make_unique<FakeTailscale>();
        toolkit = madeToolkit.get();
        workspace = madeWorkspace.get();
        access = madeAccess.get();
        mainQueue = madeQueue.get();
        tailnet = madeTailnet.get();
        tailscale = madeTailscale.get();
        AppServices services;
        services.toolkit = std::move(madeToolkit);
        services.mainQueue = std::move(madeQueue);
        services.workspace = std::move(madeWorkspace);
        services.microphoneAccess = std::move(madeAccess);
        services.tailnet = std::move(madeTailnet);
        services.tailscale = std::move(madeTailscale);
        services.makeMicrophone = fakeMicrophones(microphones);
        delegate = std::make_unique<AppDelegate>(std::move(services));
    }

    // The two labels, in the order the controller makes them.
    FakeLabel& detail() const { return *toolkit->labels.at(0); }
    FakeLabel& status() const { return *toolkit->labels.at(1); }

    // Answers the request `index` (on the asking thread) and runs what it queued.
    void answer(std::size_t index, bool granted)
    {
        access->requests.at(index)(granted);
        mainQueue->drain();
    }

    // Presses the microphone button through the window's action and grants access.
    void pressAndGrant()
    {
        toolkit->actions.toggleMicrophone();
        answer(access->requests.size() - 1, true);
    }

    MicrophoneLog microphones;
    FakeToolkit* toolkit = nullptr;
    FakeMicrophoneAccess* access = nullptr;
    FakeMainQueue* mainQueue = nullptr;
    FakeWorkspace* workspace = nullptr;
    FakeTailnet* tailnet = nullptr;
    FakeTailscale* tailscale = nullptr;
    std::unique_ptr<AppDelegate> delegate;
};

} // namespace ondrevo::fakes
