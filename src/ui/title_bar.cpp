#include "ui/title_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace ondrevo {

namespace {

constexpr int barHeight = 30;

QToolButton* makeControl(QStyle::StandardPixmap icon, const QString& name, const char* id,
                         QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(id));
    button->setIcon(parent->style()->standardIcon(icon, nullptr, button));
    button->setAutoRaise(true);
    button->setToolTip(name);
    button->setAccessibleName(name);
    // Pressing a window control must not take the focus from the window's content.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

TitleBar::TitleBar(QWidget& window, QWidget* parent)
    : QWidget(parent), window_(window), title_(new QLabel(window.windowTitle(), this))
{
    setObjectName(QStringLiteral("titleBar"));
    setFixedHeight(barHeight);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    title_->setObjectName(QStringLiteral("windowTitle"));
    title_->setTextFormat(Qt::PlainText);
    connect(&window, &QWidget::windowTitleChanged, title_, &QLabel::setText);

    auto* minimise =
        makeControl(QStyle::SP_TitleBarMinButton, QStringLiteral("Minimize"), "minimize", this);
    connect(minimise, &QToolButton::clicked, this, [this] { window_.showMinimized(); });
    auto* close =
        makeControl(QStyle::SP_TitleBarCloseButton, QStringLiteral("Close"), "close", this);
    connect(close, &QToolButton::clicked, this, [this] { window_.close(); });

    auto* layout = new QHBoxLayout(this); // owned by the bar
    layout->setContentsMargins(8, 0, 4, 0);
    layout->setSpacing(4);
    layout->addWidget(title_, 1);
    layout->addWidget(minimise);
    layout->addWidget(close);
}

void TitleBar::mousePressEvent(QMouseEvent* event)
{
    // The compositor moves the window: a Wayland client cannot place itself.
    if (event->button() == Qt::LeftButton && window_.windowHandle()) {
        window_.windowHandle()->startSystemMove();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void TitleBar::install(QMainWindow& window)
{
    // Only the bare flag: Qt puts back a frame for any button hint beside it.
    window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    // The bar goes above the menu bar: both become the window's menu widget. Taken out of
    // the window's layout first, the menu bar is not deleted when the widget is replaced.
    QMenuBar* menu = window.menuBar();
    auto* top = new QWidget; // owned by the window once set as its menu widget
    top->setObjectName(QStringLiteral("windowTop"));
    auto* layout = new QVBoxLayout(top); // owned by `top`
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new TitleBar(window, top)); // owned by `top`
    layout->addWidget(menu);
    window.setMenuWidget(top);
}

} // namespace ondrevo
