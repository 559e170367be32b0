#pragma once

#include "platform/qt/qt_screen.h"
#include "platform/window.h"

#include <QWidget>
#include <memory>

namespace ondrevo {

// Owns the top-level window widget; the widget tree inside it belongs to the widget.
class QtWindow final : public Window {
public:
    QtWindow(std::unique_ptr<QWidget> widget, WaylandOutputs waylandOutputs);
    ~QtWindow() override;

    void makeKeyAndOrderFront() override;
    std::optional<Screen> screen() const override;

    QWidget* widget() const { return widget_.get(); }

private:
    std::unique_ptr<QWidget> widget_;
    WaylandOutputs waylandOutputs_;
};

} // namespace ondrevo
