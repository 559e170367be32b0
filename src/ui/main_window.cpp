#include "ui/main_window.h"

#include "texts/sentences.h"
#include "ui/title_bar.h"

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <functional>
#include <memory>

namespace ondrevo {

namespace {

constexpr int contentWidth = 550;
constexpr int contentHeight = 330;
constexpr int margin = 24;
constexpr int itemSpacing = 16;
constexpr int buttonSpacing = 12;

QString fromView(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void installMenu(QMainWindow& window)
{
    QMenu* menu = window.menuBar()->addMenu(QStringLiteral("Ondrevo"));
    QAction* quit = menu->addAction(QStringLiteral("Quit Ondrevo"));
    quit->setObjectName(QStringLiteral("quit"));
    // The platform's quit keys: Ctrl+Q here, Command-Q on macOS, where the role also moves
    // the item into the application menu. A platform theme without key bindings (offscreen,
    // some minimal sessions) would leave the item with none, so Ctrl+Q (Command-Q) stands in.
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Quit);
    if (keys.isEmpty()) {
        keys.append(QKeySequence(Qt::CTRL | Qt::Key_Q));
    }
    quit->setShortcuts(keys);
    quit->setMenuRole(QAction::QuitRole);
    // The standard quit: the event loop ends and aboutToQuit reaches the controller.
    QObject::connect(quit, &QAction::triggered, QCoreApplication::instance(),
                     &QCoreApplication::quit);
}

QLabel* makeTitle(QWidget* parent)
{
    auto* title = new QLabel(fromView(sentences::title), parent);
    title->setObjectName(QStringLiteral("title"));
    title->setTextFormat(Qt::PlainText);
    QFont font = title->font();
    // Sizes are in device-independent pixels, the unit of the rest of the layout.
    font.setPixelSize(24);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    return title;
}

QLabel* makeHelp(QWidget* parent)
{
    auto* help = new QLabel(fromView(sentences::requirementsHelp) + QLatin1Char('\n') +
                                fromView(sentences::keysHelp) + QLatin1Char('\n') +
                                fromView(sentences::viewerClosedHelp),
                            parent);
    help->setObjectName(QStringLiteral("help"));
    help->setTextFormat(Qt::PlainText);
    help->setWordWrap(true);
    QFont font = help->font();
    font.setPixelSize(12);
    font.setWeight(QFont::Normal);
    help->setFont(font);
    // The palette's dimmed text colour, so it follows light and dark themes.
    help->setForegroundRole(QPalette::PlaceholderText);
    return help;
}

QPushButton* makeButton(const QString& title, const char* name, QWidget* parent,
                        std::function<void()> action)
{
    auto* button = new QPushButton(title, parent);
    button->setObjectName(QString::fromLatin1(name));
    // Enter in the window must not press a button the user did not choose.
    button->setAutoDefault(false);
    QObject::connect(button, &QPushButton::clicked, button,
                     [action = std::move(action)] { action(); });
    return button;
}

// Centres the window's content on the primary screen's free area.
void centre(QMainWindow& window)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        return;
    }
    window.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window.size(),
                                           screen->availableGeometry()));
}

} // namespace

WindowWidgets buildMainWindow(QLabel& detail, QLabel& status, InterfaceActions actions,
                              bool ownTitleBar)
{
    auto window = std::make_unique<QMainWindow>();
    // Title, close and minimise controls; without the maximise hint and with a fixed size
    // the window manager offers no way to resize it.
    window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint);
    window->setWindowTitle(QStringLiteral("Ondrevo \u00B7 AWS trial"));
    installMenu(*window);
    if (ownTitleBar) {
        TitleBar::install(*window);
    }

    auto* content = new QWidget(window.get()); // owned by the window
    content->setObjectName(QStringLiteral("content"));
    content->setFixedSize(contentWidth, contentHeight);
    window->setCentralWidget(content);
    // The window takes exactly the size of its menu bar and content, and keeps it.
    window->layout()->setSizeConstraint(QLayout::SetFixedSize);

    auto* stack = new QVBoxLayout(content); // owned by the content widget
    stack->setSpacing(itemSpacing);
    stack->setContentsMargins(margin, margin, margin, 0);

    // The accessibility tree lists a widget's children in the order they were made or
    // taken in, so each item joins the content widget in its visual order: a screen reader
    // reads the title first and the help last.
    QLabel* title = makeTitle(content);

    // One-line items keep their natural width against the leading edge; the wrapping
    // labels span the stack so that they wrap at its width, their text set flush left.
    detail.setObjectName(QStringLiteral("detail"));
    detail.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    detail.setParent(content);

    auto* row = new QWidget(content); // owned by the content widget
    row->setObjectName(QStringLiteral("buttons"));
    auto* rowLayout = new QHBoxLayout(row); // owned by the row
    rowLayout->setSpacing(buttonSpacing);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->addWidget(
        makeButton(QStringLiteral("Open desktop"), "openDesktop", row, actions.openDesktop));
    rowLayout->addWidget(
        makeButton(QStringLiteral("Open dashboard"), "openDashboard", row, actions.openDashboard));

    QPushButton* mic =
        makeButton(QStringLiteral("Turn microphone on"), "mic", content, actions.toggleMicrophone);

    status.setObjectName(QStringLiteral("status"));
    status.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    status.setParent(content);

    QLabel* help = makeHelp(content);
    help->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    stack->addWidget(title, 0, Qt::AlignLeft);
    stack->addWidget(&detail);
    stack->addWidget(row, 0, Qt::AlignLeft);
    stack->addWidget(mic, 0, Qt::AlignLeft);
    stack->addWidget(&status);
    stack->addWidget(help);
    stack->addStretch(1);

    window->adjustSize();
    centre(*window);

    return {std::move(window), mic};
}

} // namespace ondrevo
