#include "platform/qt/qt_screen.h"

#include <QScreen>

namespace ondrevo {

std::optional<Screen> screenOf(const QScreen* screen)
{
    if (!screen) {
        return std::nullopt;
    }
    const QRect frame = screen->geometry();
    return Screen{static_cast<double>(frame.width()), static_cast<double>(frame.height()),
                  screen->devicePixelRatio()};
}

} // namespace ondrevo
