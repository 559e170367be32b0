#include "platform/qt/qt_window.h"

#include <QScreen>

namespace ondrevo {

QtWindow::QtWindow(std::unique_ptr<QWidget> widget, WaylandOutputs waylandOutputs)
    : widget_(std::move(widget)), waylandOutputs_(std::move(waylandOutputs))
{}

QtWindow::~QtWindow() = default;

void QtWindow::makeKeyAndOrderFront()
{
    // A minimised window comes back as well: bringing it to the front must make it visible.
    widget_->setWindowState(widget_->windowState() & ~Qt::WindowMinimized);
    widget_->show();
    widget_->raise();
    // No focus request here: the toolkit's activation, which always follows, asks once, with
    // the launch's token where there is one. A second request would carry whatever time X11
    // last reported (the refusal of the first, say), which a window manager preventing focus
    // stealing takes for a fresh one; and Qt keeps the application active for a moment after
    // it has lost the focus, so asking only while active does not tell the two apart.
}

std::optional<Screen> QtWindow::screen() const
{
    return screenOf(widget_->screen(), waylandOutputs_);
}

} // namespace ondrevo
