#include "platform/qt/qt_toolkit.h"

#include "platform/qt/qt_label.h"
#include "platform/qt/qt_screen.h"
#include "platform/qt/qt_window.h"
#include "ui/main_window.h"

#include <QGuiApplication>
#include <QLabel>

namespace ondrevo {

QtToolkit::QtToolkit() : shelf_(std::make_unique<QWidget>())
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
    Interface built = buildMainWindow(*static_cast<QtLabel&>(detail).widget(),
                                      *static_cast<QtLabel&>(status).widget(), std::move(actions));
    window_ = static_cast<QtWindow&>(*built.window).widget();
    activateIgnoringOtherApps();
    return built;
}

void QtToolkit::activateIgnoringOtherApps()
{
    // Qt has no application-wide activation: activating the one window is the equivalent.
    // The window manager may still refuse to move the focus.
    if (QWidget* window = window_.data()) {
        window->raise();
        window->activateWindow();
    }
}

std::optional<Screen> QtToolkit::mainScreen() const
{
    return screenOf(QGuiApplication::primaryScreen());
}

} // namespace ondrevo
