#include "platform/qt/qt_label.h"

#include <QLabel>
#include <QPalette>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace ondrevo {
namespace {

double luminance(const QColor& color)
{
    const auto linear = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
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

struct Theme {
    const char* name;
    QColor window;
    QColor text;
};

void PrintTo(const Theme& theme, std::ostream* out)
{
    *out << theme.name;
}

class StatusColour : public ::testing::TestWithParam<Theme> {};

// The live colour is a red that body text can be read in on the window's own background,
// and the normal colour is the window's text colour again, whatever the theme.
TEST_P(StatusColour, RedIsReadableAndNormalFollowsThePalette)
{
    const Theme theme = GetParam();
    QWidget window;
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, theme.window);
    palette.setColor(QPalette::WindowText, theme.text);
    window.setPalette(palette);
    auto* widget = new QLabel(&window); // owned by the window
    QtLabel label(widget);

    label.setTextColor(LabelColor::systemRed);
    const QColor red = widget->palette().color(QPalette::WindowText);
    EXPECT_GE(contrast(red, theme.window), 4.5) << red.name().toStdString();
    // On mid greys only a pale red reaches that contrast; it must still be a red.
    const int hue = red.hsvHue();
    EXPECT_TRUE(hue <= 10 || hue >= 350) << red.name().toStdString();
    EXPECT_GE(red.hsvSaturation(), 60) << red.name().toStdString();

    label.setTextColor(LabelColor::label);
    EXPECT_EQ(widget->palette().color(QPalette::WindowText), theme.text);
    // Inherited, not pinned: a later theme change reaches the label.
    palette.setColor(QPalette::WindowText, QColor(1, 2, 3));
    window.setPalette(palette);
    EXPECT_EQ(widget->palette().color(QPalette::WindowText), QColor(1, 2, 3));
}

INSTANTIATE_TEST_SUITE_P(
    Themes, StatusColour,
    ::testing::Values(Theme{"light", QColor(239, 239, 239), QColor(0, 0, 0)},
                      Theme{"white", QColor(255, 255, 255), QColor(0, 0, 0)},
                      Theme{"dark", QColor(53, 53, 53), QColor(255, 255, 255)},
                      Theme{"black", QColor(0, 0, 0), QColor(255, 255, 255)},
                      Theme{"darkGrey", QColor(90, 90, 90), QColor(255, 255, 255)},
                      Theme{"lightGrey", QColor(190, 190, 190), QColor(0, 0, 0)}),
    [](const ::testing::TestParamInfo<Theme>& theme) { return std::string(theme.param.name); });

} // namespace
} // namespace ondrevo
