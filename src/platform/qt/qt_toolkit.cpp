#include "platform/qt/qt_toolkit.h"

#include "platform/qt/qt_label.h"
#include "platform/qt/qt_screen.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>

namespace ondrevo {

QtToolkit::QtToolkit() : shelf_(std::make_unique<QWidget>()) {}

QtToolkit::~QtToolkit() = default;

std::unique_ptr<Label> QtToolkit::makeWrappingLabel(const std::string& text)
{
    auto* label = new QLabel(QString::fromStdString(text), shelf_.get()); // owned by the shelf
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return std::make_unique<QtLabel>(label);
}

Interface QtToolkit::buildInterface(Label& detail, Label& status, InterfaceActions actions)
{
    // Only labels made by makeWrappingLabel above reach here.
    return buildMainWindow(*static_cast<QtLabel&>(detail).widget(),
                           *static_cast<QtLabel&>(status).widget(), std::move(actions));
}

void QtToolkit::activateIgnoringOtherApps()
{
    if (auto* window = QApplication::activeWindow() ? QApplication::activeWindow()
                                                    : QApplication::topLevelWidgets().value(0)) {
        window->activateWindow();
    }
}

std::optional<Screen> QtToolkit::mainScreen() const
{
    return screenOf(QGuiApplication::primaryScreen());
}

} // namespace ondrevo
