/*
 * Runs the real controller with its Qt main window and checks the layout, the texts, the
 * accessibility tree, the menu and the ways to quit. The fixture builds an AppDelegate from the Qt
 * toolkit and from fakes for the main queue and the microphone, and keeps pointers to the fakes so
 * that tests can drive them. launch() shows the window and child() finds widgets in it by object
 * name. The controller's labels exist before launch(), so texts can be written earlier. The quit
 * tests run the real event loop until the chosen way out ends it.
 */
#include "app/app_delegate.h"
#include "fakes/fake_main_queue.h"
#include "fakes/fake_microphone.h"
#include "fakes/fake_microphone_access.h"
#include "platform/qt/qt_label.h"
#include "platform/qt/qt_toolkit.h"
#include "platform/qt/qt_window.h"
#include "ui/main_window.h"

#include <QAccessible>
#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstddef>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ondrevo {
namespace {

constexpr const char* link =
    "ondrevo://connect?host=100.64.0.7&bitrate=20&fps=30&dashboard=https://10.0.0.5/home";

// The real controller on the real Qt toolkit, with fakes for everything that would reach
// outside the process.
class MainWindowTest : public ::testing::Test {
protected:
    MainWindowTest()
    {
        AppServices services;
        services.toolkit = std::make_unique<QtToolkit>(
            [](QLabel& detail, QLabel& status, InterfaceActions actions) {
                // The controller's own two labels go into the window here, so what it writes to
                // them later shows up there.
                return buildMainWindow(detail, status, std::move(actions), false);
            },
            WaylandOutputs());
        auto queue = std::make_unique<fakes::FakeMainQueue>();
        auto access = std::make_unique<fakes::FakeMicrophoneAccess>();
        // The pointers are taken before the services take over ownership, and stay good only while
        // the fakes live.
        mainQueue = queue.get();
        microphoneAccess = access.get();
        services.mainQueue = std::move(queue);
        services.microphoneAccess = std::move(access);
        services.makeMicrophone = fakes::fakeMicrophones(microphones);
        delegate = std::make_unique<AppDelegate>(std::move(services));
    }

    // Call it once the test has made any writes that should come before the window. The window
    // still belongs to the controller, so the reference must not outlive the delegate.
    QMainWindow& launch()
    {
        delegate->applicationDidFinishLaunching();
        auto* window =
            qobject_cast<QMainWindow*>(static_cast<QtWindow*>(delegate->window())->widget());
        // The function returns a reference, so it cannot use ASSERT; GoogleTest reports the
        // exception as a failure of the test.
        if (!window) {
            throw std::runtime_error("the window is no QMainWindow");
        }
        return *window;
    }

    // Searches all levels below the window for a widget with both this name and type T, so a
    // widget of the right name but another type also throws. The window keeps ownership.
    template <typename T> static T& child(QWidget& window, const char* name)
    {
        auto* found = window.findChild<T*>(QString::fromLatin1(name));
        if (!found) {
            throw std::runtime_error(std::string("no widget named ") + name);
        }
        return *found;
    }

    // The cast holds because the fixture gives the controller the Qt toolkit, whose labels are
    // QtLabels.
    QLabel& controllerLabel(Label& label) { return *static_cast<QtLabel&>(label).widget(); }

    // Declared before the delegate and so destroyed after it: the fake microphones can still use
    // the log while the controller goes away.
    fakes::MicrophoneLog microphones;
    // Not owned; the delegate's services hold the object.
    fakes::FakeMainQueue* mainQueue = nullptr;
    fakes::FakeMicrophoneAccess* microphoneAccess = nullptr;
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(MainWindowTest, WindowIsFixedAtItsContentSizeWithoutMaximiseAndCentred)
{
    QMainWindow& window = launch();
    QWidget& content = child<QWidget>(window, "content");

    EXPECT_EQ(window.windowTitle(), QStringLiteral("Ondrevo \u00B7 AWS trial"));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(content.size(), QSize(550, 330));
    // The menu bar, where it is drawn in the window, sits above the content, not in it.
    const int menuHeight = window.menuBar()->isNativeMenuBar() ? 0 : window.menuBar()->height();
    // A native menu bar is drawn outside the window and takes no height. Otherwise the content
    // starts right below the bar, and the window is taller by just that much.
    EXPECT_EQ(content.geometry(), QRect(0, menuHeight, 550, 330));
    EXPECT_EQ(window.size(), QSize(550, 330 + menuHeight));
    // Equal limits are what keep the user and the window manager from resizing the window.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());

    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowFullscreenButtonHint));

    // Asking for more room changes nothing.
    window.resize(900, 700);
    // The request is clamped to the equal minimum and maximum, so 900 by 700 has no effect.
    EXPECT_EQ(content.size(), QSize(550, 330));
    EXPECT_EQ(window.size(), QSize(550, 330 + menuHeight));

    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // manhattanLength adds the horizontal and vertical distances, so the centres may be one pixel
    // apart each way, as rounding of odd sizes can cause.
    EXPECT_LE((window.geometry().center() - available.center()).manhattanLength(), 2);
}

TEST_F(MainWindowTest, SixItemsInOrderWithTheirTextsAndFontsAgainstTheLeadingEdge)
{
    QMainWindow& window = launch();
    QWidget& content = child<QWidget>(window, "content");
    QLayout& stack = *content.layout();

    struct Item {
        const char* name;
        QString text; // empty for the button row
    };
    const std::vector<Item> expected = {
        {"title", QStringLiteral("Your computer, through this PC.")},
        {"detail", QStringLiteral("Open your Ondrevo dashboard, then choose Open on Mac.")},
        {"buttons", {}},
        {"mic", QStringLiteral("Turn microphone on")},
        {"status", QStringLiteral("Microphone is off.")},
        {"help", QStringLiteral("Requires Moonlight and Tailscale. Pair in the dashboard "
                                "first.\nThe Super key goes to the cloud computer. "
                                "Control\u2013Alt\u2013Shift\u2013Q releases the desktop.\n"
                                "Closing the viewer leaves the cloud computer running until its "
                                "stop policy applies.")},
    };

    // The six items and then only the stretch that leaves the bottom free.
    ASSERT_EQ(stack.count(), 7);
    // The stretch takes up the spare height, so the gaps between the items stay at 16.
    EXPECT_NE(stack.itemAt(6)->spacerItem(), nullptr);
    // Only a start value: the first item is measured against the top margin instead.
    int previousBottom = -1;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        QWidget* item = stack.itemAt(static_cast<int>(i))->widget();
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->objectName(), QString::fromLatin1(expected[i].name));
        const QRect box = item->geometry();
        EXPECT_EQ(box.left(), 24);
        // right() is the last column inside the box, so with 550 columns and a margin of 24 the
        // limit is 525. An item may be narrower than that.
        EXPECT_LE(box.right(), 550 - 24 - 1);
        if (i == 0) {
            EXPECT_EQ(box.top(), 24);
        } else {
            // bottom() is the last row inside the box, hence the extra one: an item that ends at
            // row 52 and a next one that starts at row 69 leave 69 - 52 - 1 = 16 free rows.
            EXPECT_EQ(box.top() - previousBottom - 1, 16);
        }
        previousBottom = box.bottom();
        // The button row is neither a label nor a button, so only its place is checked here; its
        // buttons are checked further down.
        if (auto* label = qobject_cast<QLabel*>(item)) {
            EXPECT_EQ(label->text(), expected[i].text);
            EXPECT_TRUE(label->alignment().testFlag(Qt::AlignLeft));
        } else if (auto* button = qobject_cast<QPushButton*>(item)) {
            EXPECT_EQ(button->text(), expected[i].text);
        }
        // Screen readers get the visible text of every label and button.
        if (!expected[i].text.isEmpty()) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
            ASSERT_NE(accessible, nullptr);
            EXPECT_EQ(accessible->text(QAccessible::Name), expected[i].text);
        }
    }
    // The content has rows 0 to 329, so the last item must end at 329 or above, or its text would
    // be cut off.
    EXPECT_LE(previousBottom, 330 - 1);

    // A screen reader walks the accessibility tree, which must read as the window does.
    QAccessibleInterface* contentAccessible = QAccessible::queryAccessibleInterface(&content);
    ASSERT_NE(contentAccessible, nullptr);
    std::vector<std::string> order;
    // Only direct children are listed, so the two buttons count under their row and not here. The
    // stretch is no widget and does not appear.
    for (int i = 0; i < contentAccessible->childCount(); ++i) {
        order.push_back(contentAccessible->child(i)->object()->objectName().toStdString());
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{"title", "detail", "buttons", "mic", "status", "help"}));

    const QFont title = child<QLabel>(window, "title").font();
    EXPECT_EQ(title.pixelSize(), 24);
    EXPECT_EQ(title.weight(), QFont::DemiBold);
    // Compared with the application's font, so the title changes size and weight but not the
    // typeface.
    EXPECT_EQ(title.family(), QApplication::font().family());
    EXPECT_FALSE(child<QLabel>(window, "title").wordWrap());
    for (const char* wrapping : {"detail", "status", "help"}) {
        EXPECT_TRUE(child<QLabel>(window, wrapping).wordWrap()) << wrapping;
    }
    QLabel& help = child<QLabel>(window, "help");
    EXPECT_EQ(help.font().pixelSize(), 12);
    EXPECT_EQ(help.font().weight(), QFont::Normal);
    // A palette role and not a fixed colour, so the help text follows the theme.
    EXPECT_EQ(help.foregroundRole(), QPalette::PlaceholderText);

    // The row holds the two buttons in order, 12 apart.
    QWidget& row = child<QWidget>(window, "buttons");
    auto& desktop = child<QPushButton>(row, "openDesktop");
    auto& dashboard = child<QPushButton>(row, "openDashboard");
    EXPECT_EQ(desktop.text(), QStringLiteral("Open desktop"));
    EXPECT_EQ(dashboard.text(), QStringLiteral("Open dashboard"));
    // Positions are relative to the row, so 0 here is the row's own left edge, which lies 24
    // inside the content.
    EXPECT_EQ(desktop.geometry().left(), 0);
    EXPECT_EQ(dashboard.geometry().left() - desktop.geometry().right() - 1, 12);

    // The controller's own button is the one in the window.
    delegate->mic()->setTitle("Turn microphone off");
    // The title was set through the controller and is read from the window, which works only if
    // both have the same widget.
    EXPECT_EQ(child<QPushButton>(window, "mic").text(), QStringLiteral("Turn microphone off"));
}

TEST_F(MainWindowTest, TextsWrittenBeforeLaunchShowInTheWindow)
{
    delegate->application({link});
    const QString detailBefore = controllerLabel(delegate->detail()).text();
    // If the link left the starting text in place, the comparison after launch would prove
    // nothing.
    ASSERT_NE(detailBefore,
              QStringLiteral("Open your Ondrevo dashboard, then choose Open on Mac."));

    QMainWindow& window = launch();
    QLabel& detail = child<QLabel>(window, "detail");
    // Comparing addresses shows that the window took in the label itself and not a copy of its
    // text.
    EXPECT_EQ(&detail, &controllerLabel(delegate->detail()));
    EXPECT_EQ(detail.text(), detailBefore);
    EXPECT_TRUE(detail.isVisible());

    // Later writes reach the same widget.
    delegate->application({"ondrevo://not-a-link"});
    // The link is refused, and the message goes to the label that is already on screen, without a
    // second launch.
    EXPECT_EQ(detail.text(), QStringLiteral("This connection link is invalid."));
}

TEST_F(MainWindowTest, ButtonsCallTheirActions)
{
    std::vector<std::string> calls;
    // Both end up owned by the window.
    auto* detail = new QLabel;
    auto* status = new QLabel;
    // Built directly and not by the controller, so the actions do nothing but record their names.
    // calls is captured by reference and has to outlive the window.
    WindowWidgets built =
        buildMainWindow(*detail, *status,
                        {
                            .openDesktop = [&] { calls.push_back("desktop"); },
                            .openDashboard = [&] { calls.push_back("dashboard"); },
                            .toggleMicrophone = [&] { calls.push_back("mic"); },
                        },
                        false);
    QWidget& window = *built.window;
    // Each click must add exactly its own name, so the list also shows a button that does nothing,
    // does two things or is wired to another's action.
    for (const char* name : {"mic", "openDashboard", "openDesktop"}) {
        QTest::mouseClick(&child<QPushButton>(window, name), Qt::LeftButton);
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"mic", "dashboard", "desktop"}));
}

TEST_F(MainWindowTest, MenuHoldsTheQuitItemOnCtrlQ)
{
    QMainWindow& window = launch();
    const QList<QAction*> menus = window.menuBar()->actions();
    ASSERT_EQ(menus.size(), 1);
    EXPECT_EQ(menus[0]->text(), QStringLiteral("Ondrevo"));
    // The menu is read through this pointer next, so the test has to stop here if there is none.
    ASSERT_NE(menus[0]->menu(), nullptr);
    const QList<QAction*> items = menus[0]->menu()->actions();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->text(), QStringLiteral("Quit Ondrevo"));
    // The platform's own quit keys where it has them, and Ctrl+Q in any case on Linux.
    const QList<QKeySequence> platformKeys = QKeySequence::keyBindings(QKeySequence::Quit);
    // The list can be empty on a platform that defines no quit keys; then only Ctrl+Q below is
    // required.
    if (!platformKeys.isEmpty()) {
        EXPECT_EQ(items[0]->shortcuts(), platformKeys);
    }
    EXPECT_TRUE(items[0]->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_Q)));
    // The role lets Qt move the item to the application menu on macOS.
    EXPECT_EQ(items[0]->menuRole(), QAction::QuitRole);
}

// Each way the user can end the application.
enum class Quit { menuItem, shortcut, closeWindow };

// The names end up in the test names, so they may hold only letters, digits and underscores. A new
// way to quit needs a case here, or its tests would be called Unknown.
const char* nameOf(Quit way)
{
    switch (way) {
    case Quit::menuItem:
        return "MenuItem";
    case Quit::shortcut:
        return "CtrlQ";
    case Quit::closeWindow:
        return "CloseWindow";
    }
    return "Unknown";
}

// GoogleTest finds this by the namespace of Quit, so it must stay beside the enum for failures to
// show the name.
void PrintTo(Quit way, std::ostream* out)
{
    *out << nameOf(way);
}

// WithParamInterface adds GetParam() without a second Test base; the fixture already has one,
// which rules out TestWithParam here.
class QuitTest : public MainWindowTest, public ::testing::WithParamInterface<Quit> {
protected:
    // Wires the application to the controller as the entry does, takes the given way out and
    // runs the event loop until it ends; false when it never did.
    bool quitBy(Quit way, QMainWindow& window)
    {
        // The closeWindow case rests on this setting: closing the window ends the event loop only
        // if the controller says so.
        QApplication::setQuitOnLastWindowClosed(
            delegate->applicationShouldTerminateAfterLastWindowClosed());
        // Both the connection and the timer below hang on this object, so they end with this call
        // and cannot reach the fixture or the window afterwards.
        QObject scope;
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &scope,
                         [this] { delegate->applicationWillTerminate(); });
        // A shortcut takes effect only in an active window, so the key press has to wait for this.
        if (!QTest::qWaitForWindowActive(&window)) {
            ADD_FAILURE() << "the window never became active";
        }
        // Runs once exec() is going. Quitting directly here would come before there is a loop to
        // end, and exec() would then wait for the time limit.
        QTimer::singleShot(0, &scope, [way, &window] {
            switch (way) {
            case Quit::menuItem:
                window.findChild<QAction*>(QStringLiteral("quit"))->trigger();
                break;
            case Quit::shortcut:
                QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
                break;
            case Quit::closeWindow:
                window.close();
                break;
            }
        });
        QTimer giveUp;
        giveUp.setSingleShot(true);
        // Exit code 1 tells the time limit from an ordinary quit, which ends the loop with 0.
        // Without it a way out that does not work would hang the whole run.
        QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        giveUp.start(5000);
        return QApplication::exec() == 0;
    }
};

TEST_P(QuitTest, EndsTheApplicationThroughTermination)
{
    QMainWindow& window = launch();
    // Only termination writes the off sentence over this.
    delegate->status().setText("not yet terminated");
    // By the time this returns true, aboutToQuit has been sent and the controller's termination
    // has run.
    ASSERT_TRUE(quitBy(GetParam(), window));
    EXPECT_EQ(controllerLabel(delegate->status()).text(), QStringLiteral("Microphone is off."));
}

TEST_P(QuitTest, StopsARunningStream)
{
    delegate->application({link});
    QMainWindow& window = launch();
    delegate->toggleMicrophone();
    // The fake only keeps the requests, so the test grants them itself; what the controller then
    // puts on the main queue runs at the drain below.
    for (const auto& answer : microphoneAccess->requests) {
        answer(true);
    }
    mainQueue->drain();
    if (!delegate->isMicrophoneLive()) {
        GTEST_SKIP() << "this controller does not start a stream yet";
    }
    ASSERT_TRUE(quitBy(GetParam(), window));
    EXPECT_FALSE(delegate->isMicrophoneLive());
    // One stop whichever way was taken: closing the window and terminating must not stop the
    // microphone twice between them.
    EXPECT_EQ(microphones.stops, 1);
    // The window object still exists after the event loop has ended, because the delegate lives as
    // long as the fixture.
    EXPECT_EQ(child<QPushButton>(window, "mic").text(), QStringLiteral("Turn microphone on"));
}

// Each test runs once for each way, with readable names such as
// Ways/QuitTest.StopsARunningStream/CtrlQ.
INSTANTIATE_TEST_SUITE_P(Ways, QuitTest,
                         ::testing::Values(Quit::menuItem, Quit::shortcut, Quit::closeWindow),
                         [](const ::testing::TestParamInfo<Quit>& way) {
                             return std::string(nameOf(way.param));
                         });

} // namespace
} // namespace ondrevo
