/*
 * Passes titles on to a button it doesn't own; once Qt deletes that, calls do nothing.
 */
#include "platform/qt/qt_button.h"

#include <QPushButton>

namespace ondrevo {

QtButton::QtButton(QPushButton* button) : button_(button) {}

void QtButton::setTitle(const std::string& title)
{
    if (button_) {
        button_->setText(QString::fromStdString(title));
    }
}

} // namespace ondrevo
