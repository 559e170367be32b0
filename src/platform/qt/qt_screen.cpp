#include "platform/qt/qt_screen.h"

#include "platform/display/display_output.h"
#include "platform/display/randr_outputs.h"

#include <QGuiApplication>
#include <QScreen>

namespace ondrevo {

namespace {

// The output's own mode, asked of the display server itself: Qt 6.4 gives only the logical
// rectangle and a ratio rounded up to a whole number on Wayland, and a rectangle rounded
// to whole device-independent pixels under QT_SCALE_FACTOR.
std::optional<PixelSize> outputPixelsOf(const QScreen& screen, const WaylandOutputs& waylandOutputs)
{
    const QString platform = QGuiApplication::platformName();
    std::vector<DisplayOutput> outputs;
    if (platform == QLatin1String("wayland")) {
        if (waylandOutputs) {
            outputs = waylandOutputs();
        }
    } else if (platform == QLatin1String("xcb")) {
        const auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        if (x11) {
            outputs = randrOutputs(x11->connection());
        }
    }
    const QPoint corner = screen.geometry().topLeft();
    return outputPixelsFor(outputs, screen.name().toStdString(), corner.x(), corner.y());
}

} // namespace

std::optional<Screen> screenOf(const QScreen* screen, const WaylandOutputs& waylandOutputs)
{
    if (!screen) {
        return std::nullopt;
    }
    const QRect frame = screen->geometry();
    return Screen{static_cast<double>(frame.width()), static_cast<double>(frame.height()),
                  screen->devicePixelRatio(), outputPixelsOf(*screen, waylandOutputs)};
}

} // namespace ondrevo
