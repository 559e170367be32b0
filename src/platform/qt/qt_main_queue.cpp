/*
 * Posts work to the application's event loop, so a main-thread caller returns before it runs.
 */
#include "platform/qt/qt_main_queue.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace ondrevo {

void QtMainQueue::async(std::function<void()> work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

} // namespace ondrevo
