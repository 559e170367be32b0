/*
 * Supplies the controller with a fake window, button and labels as owned objects, and notes
 * activations and the handed-over actions for the test to read or call. Every label is kept in
 * order of creation, but a second buildInterface overwrites window, mic and actions, so those
 * follow the latest interface only.
 */
#pragma once

#include "fakes/fake_button.h"
#include "fakes/fake_label.h"
#include "fakes/fake_window.h"
#include "platform/toolkit.h"

#include <vector>

namespace ondrevo::fakes {

// Records what the controller asked of the toolkit; the objects it made stay reachable
// through the raw pointers while the controller owns them.
struct FakeToolkit final : Toolkit {
    std::unique_ptr<Label> makeWrappingLabel(const std::string& text) override
    {
        auto label = std::make_unique<FakeLabel>(text);
        labels.push_back(label.get());
        return label;
    }
    Interface buildInterface(Label&, Label&, InterfaceActions given) override
    {
        auto madeWindow = std::make_unique<FakeWindow>();
        auto madeMic = std::make_unique<FakeButton>();
        // The raw addresses are taken before the return moves both owners away, which leaves these
        // locals null.
        window = madeWindow.get();
        mic = madeMic.get();
        actions = std::move(given);
        return {std::move(madeWindow), std::move(madeMic)};
    }
    void activateIgnoringOtherApps(const std::string& activationToken) override
    {
        activationTokens.push_back(activationToken);
        ++activations;
    }
    std::optional<Screen> mainScreen() const override { return primary; }

    std::vector<FakeLabel*> labels;
    FakeWindow* window = nullptr;
    FakeButton* mic = nullptr;
    InterfaceActions actions;
    int activations = 0;
    std::vector<std::string> activationTokens;
    std::optional<Screen> primary = Screen{1920, 1080, 1};
};

} // namespace ondrevo::fakes
