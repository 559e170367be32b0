#pragma once

#include "platform/toolkit.h"

#include <QWidget>
#include <memory>

namespace ondrevo {

// The Qt Widgets application behind the controller's Toolkit.
class QtToolkit final : public Toolkit {
public:
    QtToolkit();
    ~QtToolkit() override;

    std::unique_ptr<Label> makeWrappingLabel(const std::string& text) override;
    Interface buildInterface(Label& detail, Label& status, InterfaceActions actions) override;
    void activateIgnoringOtherApps() override;
    std::optional<Screen> mainScreen() const override;

private:
    // Labels are made before any window exists; until the window takes them into its
    // layout, this hidden widget is their Qt parent, so every widget always has one owner.
    std::unique_ptr<QWidget> shelf_;
};

} // namespace ondrevo
