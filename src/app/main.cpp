#include "app/app_delegate.h"
#include "modules/loader/microphone_module.h"
#include "modules/loader/wayland_module.h"
#include "platform/access/desktop_microphone_access.h"
#include "platform/applications/desktop_workspace.h"
#include "platform/instance/instance_claim.h"
#include "platform/instance/link_handoff_server.h"
#include "platform/network/kernel_tailnet.h"
#include "platform/network/local_api_tailscale.h"
#include "platform/qt/qt_main_queue.h"
#include "platform/qt/qt_toolkit.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTimer>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// The shared application object and the one controller; `delegate` keeps the controller
// alive for the whole run, the application only refers to it.
std::unique_ptr<QApplication> app;
std::unique_ptr<ondrevo::AppDelegate> delegate;

// The variable's value, removed from the environment: a token serves one activation, and
// neither the toolkit's start-up nor a program started from here (the viewer, the browser)
// may find a stale one.
std::string takeEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    std::string taken = value ? value : "";
    ::unsetenv(name);
    return taken;
}

} // namespace

int main(int argc, char* argv[])
{
    // Every argument is a link handed over by the operating system. The toolkit is shown
    // only the program name, so no link can reach one of its options (-platform, -style…).
    const std::vector<std::string> links(argv + 1, argv + argc);
    int toolkitArgc = 1;

    // The launch's activation token (Wayland) or startup id (X11), which a launcher passes
    // so that the window it leads to may take the focus. The startup id stays for the X11
    // platform, which reads it once at start-up to end the launch's startup sequence.
    const std::string activationToken = takeEnvironment("XDG_ACTIVATION_TOKEN");
    const char* startupIdValue = std::getenv("DESKTOP_STARTUP_ID");
    const std::string startupId = startupIdValue ? startupIdValue : "";

    // Before the toolkit starts: a launch while Ondrevo runs hands its links over and ends
    // without a window, and needs no display to do so.
    auto claim =
        ondrevo::claimInstance({links, !activationToken.empty() ? activationToken : startupId});
    switch (claim.outcome) {
    case ondrevo::InstanceClaim::Outcome::handedOff:
        return 0;
    case ondrevo::InstanceClaim::Outcome::unreachable:
        return 1;
    case ondrevo::InstanceClaim::Outcome::primary:
        break;
    }

    app = std::make_unique<QApplication>(toolkitArgc, argv);
    // The X11 platform has taken the startup id; no other uses it.
    qunsetenv("DESKTOP_STARTUP_ID");
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));

    ondrevo::AppServices services;
    auto buildWindow = [wayland](QLabel& detail, QLabel& status,
                                 ondrevo::InterfaceActions actions) {
        // Asked when the window is built, as the compositor is then: only a Wayland
        // compositor that draws no decorations leaves the title bar to the window.
        const bool ownTitleBar = wayland && ondrevo::wayland_module::leavesDecorationsToClients();
        return ondrevo::buildMainWindow(detail, status, std::move(actions), ownTitleBar);
    };
    services.toolkit = std::make_unique<ondrevo::QtToolkit>(
        buildWindow, &ondrevo::wayland_module::outputs, wayland ? activationToken : startupId);
    services.mainQueue = std::make_unique<ondrevo::QtMainQueue>();
    services.workspace = std::make_unique<ondrevo::DesktopWorkspace>();
    services.microphoneAccess = std::make_unique<ondrevo::DesktopMicrophoneAccess>();
    services.tailnet = std::make_unique<ondrevo::KernelTailnet>();
    services.tailscale = std::make_unique<ondrevo::LocalApiTailscale>();
    // Loaded when the microphone is first turned on; it outlives the controller.
    ondrevo::MicrophoneModule microphoneModule;
    services.makeMicrophone = [&microphoneModule] {
        return microphoneModule.makeMicrophone();
    };
    delegate = std::make_unique<ondrevo::AppDelegate>(std::move(services));

    QApplication::setQuitOnLastWindowClosed(
        delegate->applicationShouldTerminateAfterLastWindowClosed());
    QObject::connect(app.get(), &QCoreApplication::aboutToQuit,
                     [] { delegate->applicationWillTerminate(); });
    // Launch finishes once the event loop runs; the links of this launch arrive after it, as
    // the operating system delivers them to a freshly started application.
    // Later launches are listened to only from then on, so their links always come after
    // this launch's own; until then they wait and retry.
    std::unique_ptr<ondrevo::LinkHandoffServer> handoff;
    QTimer::singleShot(0, app.get(), [&links, &claim, &handoff] {
        delegate->applicationDidFinishLaunching();
        if (!links.empty()) {
            delegate->application(links);
        }
        if (claim.socketPath.isEmpty()) {
            return;
        }
        handoff = std::make_unique<ondrevo::LinkHandoffServer>(
            claim.socketPath, [](const ondrevo::Handover& handed) {
                delegate->applicationHandedOver(handed.links, handed.activationToken);
            });
        // Without a socket this instance still works; only later launches cannot reach it.
        handoff->listen();
    });

    QApplication::exec();

    handoff.reset();

    // The controller's widgets must go before the application object does.
    delegate.reset();
    app.reset();
    return 0;
}
