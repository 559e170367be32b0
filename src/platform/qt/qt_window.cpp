#include "platform/qt/qt_window.h"

#include "platform/qt/qt_screen.h"

#include <QGuiApplication>
#include <QScreen>

namespace ondrevo {

QtWindow::QtWindow(std::unique_ptr<QWidget> widget) : widget_(std::move(widget)) {}

QtWindow::~QtWindow() = default;

void QtWindow::makeKeyAndOrderFront()
{
    // A minimised window comes back as well: bringing it to the front must make it visible.
    widget_->setWindowState(widget_->windowState() & ~Qt::WindowMinimized);
    widget_->show();
    widget_->raise();
    // The focus within an application that has it; from another application it is the
    // toolkit's activation that asks, once, with the launch's token where there is one. A
    // second request here would carry whatever time X11 last reported, which a window
    // manager preventing focus stealing may take for a fresh one.
    if (QGuiApplication::applicationState() == Qt::ApplicationActive) {
        widget_->activateWindow();
    }
}

std::optional<Screen> QtWindow::screen() const
{
    return screenOf(widget_->screen());
}

} // namespace ondrevo
