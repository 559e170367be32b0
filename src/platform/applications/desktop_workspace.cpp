#include "platform/applications/desktop_workspace.h"

#include "platform/applications/desktop_entry.h"
#include "platform/applications/running_processes.h"
#include "platform/qt/qt_main_queue.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStringList>
#include <QUrl>
#include <utility>

namespace ondrevo {

namespace {

// The applications whose own projects ship Linux packages under other names than the desktop
// id: Moonlight's Snap is "moonlight" and its AppImage's entry has Name "Moonlight".
const PackageNames* packageNamesFor(const std::string& bundleIdentifier)
{
    static const PackageNames moonlight{"moonlight", "moonlight", "Moonlight"};
    return bundleIdentifier == "com.moonlight-stream.Moonlight" ? &moonlight : nullptr;
}

} // namespace

DesktopWorkspace::DesktopWorkspace(std::filesystem::path snapMounts)
    : snapMounts_(std::move(snapMounts))
{}

std::optional<ApplicationLocation>
DesktopWorkspace::urlForApplication(const std::string& bundleIdentifier)
{
    const auto application =
        findInstalledApplication(bundleIdentifier, packageNamesFor(bundleIdentifier));
    if (!application) {
        return std::nullopt;
    }
    return ApplicationLocation{application->program, application->leadingArguments};
}

std::size_t DesktopWorkspace::runningApplicationCount(const std::string& bundleIdentifier)
{
    const PackageNames* names = packageNamesFor(bundleIdentifier);
    const auto application = findInstalledApplication(bundleIdentifier, names);
    ApplicationProcesses processes;
    // Only a native command is the viewer's own process: the Flatpak launcher is shared by
    // every Flatpak application, a snap command is snapd's own program, and an AppImage file
    // runs only its runtime while the viewer runs from the mounted image.
    if (application && application->packaging == Packaging::Native) {
        processes.executable = application->executable;
    }
    // Every other kind of install may run beside the one found, or without one. An
    // AppImage's main entry at the image's root is named by the application id.
    processes.appImageDesktopId = desktopIdFor(bundleIdentifier);
    if (names) {
        processes.snapDirectory = snapMounts_ / names->snap;
    }
    const std::string flatpakId =
        application ? application->flatpakId : applicationIdFor(bundleIdentifier);
    return countProcesses(processes) + countFlatpakInstances(flatpakId);
}

void DesktopWorkspace::openApplication(const ApplicationLocation& application,
                                       const std::vector<std::string>& arguments,
                                       LaunchCompletion completion)
{
    QStringList list;
    for (const auto& argument : application.leadingArguments) {
        list << QString::fromStdString(argument);
    }
    for (const auto& argument : arguments) {
        list << QString::fromStdString(argument);
    }
    // Each argument reaches the program's argv as it is: exec, never a shell.
    QProcess process;
    process.setProgram(QString::fromStdString(application.program));
    process.setArguments(list);
    std::optional<std::string> error;
    if (!process.startDetached()) {
        error = process.errorString().toStdString();
    }
    QtMainQueue().async([completion = std::move(completion), error] { completion(error); });
}

void DesktopWorkspace::openUrl(const std::string& url)
{
    const QUrl address = QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode);
    if (address.isValid()) {
        QDesktopServices::openUrl(address);
    }
}

} // namespace ondrevo
