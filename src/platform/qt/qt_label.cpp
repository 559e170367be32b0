#include "platform/qt/qt_label.h"

#include <QLabel>
#include <QPalette>
#include <algorithm>
#include <cmath>

namespace ondrevo {

namespace {

// WCAG 2 relative luminance and contrast ratio.
double luminance(const QColor& color)
{
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) +
           0.0722 * linear(color.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor mix(const QColor& from, const QColor& to, double amount)
{
    const auto channel = [amount](double a, double b) {
        return a + (b - a) * amount;
    };
    return QColor::fromRgbF(static_cast<float>(channel(from.redF(), to.redF())),
                            static_cast<float>(channel(from.greenF(), to.greenF())),
                            static_cast<float>(channel(from.blueF(), to.blueF())));
}

// The platform's warning red in its light and dark variants, moved towards the palette's
// own text colour only as far as it takes to reach the 4.5:1 contrast of body text on
// palettes darker or lighter than the usual ones.
QColor systemRed(const QPalette& palette)
{
    const QColor background = palette.color(QPalette::Window);
    const bool dark = background.lightness() < 128;
    const QColor red = dark ? QColor(255, 105, 97) : QColor(215, 0, 21);
    const QColor text = dark ? QColor(Qt::white) : QColor(Qt::black);
    constexpr double readable = 4.5;
    constexpr int steps = 10;
    for (int step = 0; step < steps; ++step) {
        const QColor candidate = mix(red, text, step / double(steps));
        if (contrast(candidate, background) >= readable) {
            return candidate;
        }
    }
    return text;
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
    // An empty palette lets the label inherit its window's palette again, so the normal
    // colour keeps tracking light and dark themes.
    QPalette palette;
    if (color == LabelColor::systemRed) {
        palette.setColor(QPalette::WindowText, systemRed(label_->palette()));
    }
    label_->setPalette(palette);
}

} // namespace ondrevo
