#pragma once

#include "platform/button.h"

#include <QPointer>

class QPushButton;

namespace ondrevo {

// A QPushButton seen through the controller's Button; the widget belongs to its Qt parent.
class QtButton final : public Button {
public:
    explicit QtButton(QPushButton* button);

    void setTitle(const std::string& title) override;

    QPushButton* widget() const { return button_; }

private:
    QPointer<QPushButton> button_;
};

} // namespace ondrevo
