#pragma once

#include "platform/toolkit.h"

#include <QPointer>
#include <QWidget>
#include <memory>

namespace ondrevo {

// The Qt Widgets application behind the controller's Toolkit. Main thread only; the
// QApplication must exist before this does.
class QtToolkit final : public Toolkit {
public:
    // `launchToken`: the activation token (Wayland) or startup id (X11) that this launch was
    // started with, if any; the window is activated with it once it is first on screen.
    explicit QtToolkit(std::string launchToken = {});
    ~QtToolkit() override;

    std::unique_ptr<Label> makeWrappingLabel(const std::string& text) override;
    Interface buildInterface(Label& detail, Label& status, InterfaceActions actions) override;
    void activateIgnoringOtherApps(const std::string& activationToken) override;
    std::optional<Screen> mainScreen() const override;

private:
    // Labels are made before any window exists; until the window takes them into its
    // layout, this hidden widget is their Qt parent, so every widget always has one owner.
    std::unique_ptr<QWidget> shelf_;
    // The window built by buildInterface; the controller owns it.
    QPointer<QWidget> window_;
    std::string launchToken_;
};

} // namespace ondrevo
