/*
 * Runs work on the application's thread: runOnMainThread waits for it, postToMainThread queues it;
 * without an application object both run it inline.
 */
#include "bridge/mainthread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace posshell::bridge {

void runOnMainThread(const std::function<void()>& fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    // Capturing fn by reference holds because the blocking connection keeps the caller waiting
    // until fn has run.
    QMetaObject::invokeMethod(
        app, [&fn] { fn(); }, Qt::BlockingQueuedConnection);
}

void postToMainThread(std::function<void()> fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

} // namespace posshell::bridge
