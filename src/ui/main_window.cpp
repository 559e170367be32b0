#include "ui/main_window.h"

#include "platform/qt/qt_button.h"
#include "platform/qt/qt_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ondrevo {

Interface buildMainWindow(QLabel& detail, QLabel& status, InterfaceActions actions)
{
    auto widget = std::make_unique<QWidget>();
    widget->setWindowTitle(QStringLiteral("Ondrevo \u00B7 AWS trial"));
    auto* stack = new QVBoxLayout(widget.get()); // owned by the window
    stack->setSpacing(16);
    stack->setContentsMargins(24, 24, 24, 0);
    stack->addWidget(&detail);
    auto* row = new QHBoxLayout; // owned by the stack
    row->setSpacing(12);
    auto* desktop = new QPushButton(QStringLiteral("Open desktop"));
    auto* dashboard = new QPushButton(QStringLiteral("Open dashboard"));
    row->addWidget(desktop);
    row->addWidget(dashboard);
    stack->addLayout(row);
    auto* mic = new QPushButton(QStringLiteral("Turn microphone on"));
    stack->addWidget(mic, 0, Qt::AlignLeft);
    stack->addWidget(&status);
    stack->addStretch(1);
    QObject::connect(desktop, &QPushButton::clicked, widget.get(), actions.openDesktop);
    QObject::connect(dashboard, &QPushButton::clicked, widget.get(), actions.openDashboard);
    QObject::connect(mic, &QPushButton::clicked, widget.get(), actions.toggleMicrophone);
    widget->resize(550, 330);

    Interface built{std::make_unique<QtWindow>(std::move(widget)), std::make_unique<QtButton>(mic)};
    built.window->makeKeyAndOrderFront();
    return built;
}

} // namespace ondrevo
