#include "platform/qt/qt_toolkit.h"

#include "platform/display/window_activation.h"
#include "platform/qt/qt_button.h"
#include "platform/qt/qt_label.h"
#include "platform/qt/qt_window.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <utility>

namespace ondrevo {

namespace {

// Calls `then` once, from the event loop, after the window's first frame is on screen.
// A compositor takes an activation only for a surface it has mapped, and the first frame
// goes out while the exposure is handled, so the call waits for the next turn of the loop.
class FirstExposure final : public QObject {
public:
    FirstExposure(QWindow* window, std::function<void()> then)
        : QObject(window), then_(std::move(then))
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, parent(), std::move(then_));
            deleteLater();
        }
        return false;
    }

private:
    std::function<void()> then_;
};

} // namespace

QtToolkit::QtToolkit(WindowBuilder buildWindow, WaylandOutputs waylandOutputs,
                     std::string launchToken)
    : shelf_(std::make_unique<QWidget>()), buildWindow_(std::move(buildWindow)),
      waylandOutputs_(std::move(waylandOutputs)), launchToken_(std::move(launchToken))
{
    // Lets the desktop match the window to the installed ondrevo.desktop (its name and
    // icon; on Wayland this is the window's application id).
    QGuiApplication::setDesktopFileName(QStringLiteral("ondrevo"));
}

QtToolkit::~QtToolkit() = default;

std::unique_ptr<Label> QtToolkit::makeWrappingLabel(const std::string& text)
{
    auto* label = new QLabel(QString::fromStdString(text), shelf_.get()); // owned by the shelf
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return std::make_unique<QtLabel>(label);
}

Interface QtToolkit::buildInterface(Label& detail, Label& status, InterfaceActions actions)
{
    // Only labels made by makeWrappingLabel above reach here.
    WindowWidgets widgets =
        buildWindow_(*static_cast<QtLabel&>(detail).widget(),
                     *static_cast<QtLabel&>(status).widget(), std::move(actions));
    window_ = widgets.window.get();
    Interface built{std::make_unique<QtWindow>(std::move(widgets.window), waylandOutputs_),
                    std::make_unique<QtButton>(widgets.mic)};
    built.window->makeKeyAndOrderFront();
    activateIgnoringOtherApps({});
    if (!launchToken_.empty() && window_->windowHandle()) {
        // The launch's own startup sequence is Qt's to end on X11 (it took the id from the
        // environment when it started); only the focus is asked for here.
        new FirstExposure(window_->windowHandle(), // owned by the window's handle
                          [this, token = std::exchange(launchToken_, {})] {
                              if (QWidget* window = window_.data()) {
                                  activateWindow(*window, token, false);
                              }
                          });
    }
    return built;
}

void QtToolkit::activateIgnoringOtherApps(const std::string& activationToken)
{
    // Qt has no application-wide activation: activating the one window is the equivalent.
    // A token arriving before the window exists has nothing to serve and is dropped.
    if (QWidget* window = window_.data()) {
        activateWindow(*window, activationToken, true);
    }
}

std::optional<Screen> QtToolkit::mainScreen() const
{
    return screenOf(QGuiApplication::primaryScreen(), waylandOutputs_);
}

} // namespace ondrevo
