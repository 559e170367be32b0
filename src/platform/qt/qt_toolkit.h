#pragma once

#include "platform/qt/qt_screen.h"
#include "platform/toolkit.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace ondrevo {

// The window as its builder makes it, in plain widgets: the top-level window, which takes
// the two labels into its widget tree, and the microphone button inside it.
struct WindowWidgets {
    std::unique_ptr<QWidget> window;
    QPushButton* mic = nullptr;
};

// Makes the menu and the window around the controller's two labels, laid out but not yet
// shown. Main thread only.
using WindowBuilder =
    std::function<WindowWidgets(QLabel& detail, QLabel& status, InterfaceActions actions)>;

// The Qt Widgets application behind the controller's Toolkit. Main thread only; the
// QApplication must exist before this does.
class QtToolkit final : public Toolkit {
public:
    // `buildWindow` makes the window that buildInterface shows; `waylandOutputs` tells the
    // outputs' own pixel sizes on Wayland. `launchToken`: the activation token (Wayland) or
    // startup id (X11) that this launch was started with, if any; the window is activated
    // with it once it is first on screen.
    QtToolkit(WindowBuilder buildWindow, WaylandOutputs waylandOutputs,
              std::string launchToken = {});
    ~QtToolkit() override;

    std::unique_ptr<Label> makeWrappingLabel(const std::string& text) override;
    Interface buildInterface(Label& detail, Label& status, InterfaceActions actions) override;
    void activateIgnoringOtherApps(const std::string& activationToken) override;
    std::optional<Screen> mainScreen() const override;

private:
    // Labels are made before any window exists; until the window takes them into its
    // layout, this hidden widget is their Qt parent, so every widget always has one owner.
    std::unique_ptr<QWidget> shelf_;
    const WindowBuilder buildWindow_;
    const WaylandOutputs waylandOutputs_;
    // The window built by buildInterface; the controller owns it.
    QPointer<QWidget> window_;
    std::string launchToken_;
};

} // namespace ondrevo
