#include "platform/qt/qt_window.h"

#include "platform/qt/qt_screen.h"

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
    widget_->activateWindow();
}

std::optional<Screen> QtWindow::screen() const
{
    return screenOf(widget_->screen());
}

} // namespace ondrevo
