#pragma once

#include <QWidget>

class QLabel;
class QMainWindow;

namespace ondrevo {

// A title bar of the window's own, for Wayland compositors that draw no decorations
// (no xdg-decoration: weston, GNOME). Qt's own title bar there always has a maximise
// button, which a window of fixed size must not offer; this one shows the window's title,
// minimise and close, and moves the window when dragged. Main thread only.
class TitleBar : public QWidget {
    Q_OBJECT

public:
    TitleBar(QWidget& window, QWidget* parent);

    // For a Wayland compositor that leaves decorations to the client: drops Qt's and puts a
    // TitleBar above the window's menu bar. Elsewhere (X11, compositors that decorate
    // windows themselves) the window needs none.
    static void install(QMainWindow& window);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QWidget& window_;
    QLabel* title_;
};

} // namespace ondrevo
