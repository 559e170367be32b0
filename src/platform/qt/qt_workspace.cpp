#include "platform/qt/qt_workspace.h"

#include "platform/linux/desktop_entry.h"
#include "platform/linux/running_processes.h"
#include "platform/qt/qt_main_queue.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStringList>
#include <QUrl>

namespace ondrevo {

std::optional<ApplicationLocation>
QtWorkspace::urlForApplication(const std::string& bundleIdentifier)
{
    const auto application = findDesktopApplication(desktopIdFor(bundleIdentifier));
    if (!application) {
        return std::nullopt;
    }
    return ApplicationLocation{application->program, application->leadingArguments};
}

std::size_t QtWorkspace::runningApplicationCount(const std::string& bundleIdentifier)
{
    const auto application = findDesktopApplication(desktopIdFor(bundleIdentifier));
    if (!application) {
        // Without an entry only a sandboxed instance can still be running.
        return countFlatpakInstances(applicationIdFor(bundleIdentifier));
    }
    // The program of a sandboxed entry is the Flatpak launcher, which other applications'
    // processes share; only the instance records tell which application runs.
    const std::size_t native = application->sandboxed ? 0 : countProcessesOf(application->program);
    return native + countFlatpakInstances(application->flatpakId);
}

void QtWorkspace::openApplication(const ApplicationLocation& application,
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

void QtWorkspace::openUrl(const std::string& url)
{
    const QUrl address = QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode);
    if (address.isValid()) {
        QDesktopServices::openUrl(address);
    }
}

} // namespace ondrevo
