#pragma once

#include "platform/label.h"

#include <QPointer>

class QLabel;

namespace ondrevo {

// A QLabel seen through the controller's Label. The QLabel belongs to its Qt parent; this
// only refers to it.
class QtLabel final : public Label {
public:
    explicit QtLabel(QLabel* label);

    void setText(const std::string& text) override;
    void setTextColor(LabelColor color) override;

    QLabel* widget() const { return label_; }

private:
    QPointer<QLabel> label_;
};

} // namespace ondrevo
