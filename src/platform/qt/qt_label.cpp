#include "platform/qt/qt_label.h"

#include <QLabel>
#include <QPalette>

namespace ondrevo {

namespace {

// Apple's system red for light and for dark appearance: both read as the warning red of
// the platform and keep enough contrast on their own background.
QColor systemRed(const QPalette& palette)
{
    const bool dark = palette.color(QPalette::Window).lightness() < 128;
    return dark ? QColor(255, 69, 58) : QColor(215, 0, 21);
}

} // namespace

QtLabel::QtLabel(QLabel* label) : label_(label) {}

void QtLabel::setText(const std::string& text)
{
    if (label_) {
        label_->setText(QString::fromStdString(text));
    }
}

void QtLabel::setTextColor(LabelColor color)
{
    if (!label_) {
        return;
    }
    // Resetting to an empty palette lets the label follow the application palette again,
    // so the normal colour keeps tracking light and dark themes.
    QPalette palette;
    if (color == LabelColor::systemRed) {
        palette.setColor(QPalette::WindowText, systemRed(label_->palette()));
    }
    label_->setPalette(palette);
}

} // namespace ondrevo
