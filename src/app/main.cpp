#include "app/app_delegate.h"
#include "platform/linux/system_microphone.h"
#include "platform/qt/qt_main_queue.h"
#include "platform/qt/qt_microphone_access.h"
#include "platform/qt/qt_toolkit.h"

#include <QApplication>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

namespace {

// The shared application object and the one controller; `delegate` keeps the controller
// alive for the whole run, the application only refers to it.
std::unique_ptr<QApplication> app;
std::unique_ptr<ondrevo::AppDelegate> delegate;

} // namespace

int main(int argc, char* argv[])
{
    // Every argument is a link handed over by the operating system. The toolkit is shown
    // only the program name, so no link can reach one of its options (-platform, -style…).
    const std::vector<std::string> links(argv + 1, argv + argc);
    int toolkitArgc = 1;

    app = std::make_unique<QApplication>(toolkitArgc, argv);

    ondrevo::AppServices services;
    services.toolkit = std::make_unique<ondrevo::QtToolkit>();
    services.mainQueue = std::make_unique<ondrevo::QtMainQueue>();
    services.microphoneAccess = std::make_unique<ondrevo::QtMicrophoneAccess>();
    services.makeMicrophone = &ondrevo::makeSystemMicrophone;
    delegate = std::make_unique<ondrevo::AppDelegate>(std::move(services));

    QApplication::setQuitOnLastWindowClosed(
        delegate->applicationShouldTerminateAfterLastWindowClosed());
    QObject::connect(app.get(), &QCoreApplication::aboutToQuit,
                     [] { delegate->applicationWillTerminate(); });
    // Launch finishes once the event loop runs; the links of this launch arrive after it, as
    // the operating system delivers them to a freshly started application.
    QTimer::singleShot(0, app.get(), [&links] {
        delegate->applicationDidFinishLaunching();
        if (!links.empty()) {
            delegate->application(links);
        }
    });

    QApplication::exec();

    // The controller's widgets must go before the application object does.
    delegate.reset();
    app.reset();
    return 0;
}
