/*
 * Calls malloc_trim every IntervalMs on a coarse timer and logs each trim at debug level.
 */
#include "platform/heap_trim.h"

#include <QLoggingCategory>

#include <malloc.h>

namespace posshell::platform {

namespace {
Q_LOGGING_CATEGORY(lcMemory, "posshell.memory", QtInfoMsg)
}

HeapTrimmer::HeapTrimmer(QObject* parent) : QObject(parent)
{
    // A very coarse timer is enough: a trim a second late does no harm.
    timer_.setTimerType(Qt::VeryCoarseTimer);
    connect(&timer_, &QTimer::timeout, this, [] { trimNow(); });
    timer_.start(IntervalMs);
}

bool HeapTrimmer::trimNow()
{
    QElapsedTimer clock;
    clock.start();
    // malloc_trim returns 1 when it gave memory back to the system.
    const bool released = malloc_trim(0) != 0;
    qCDebug(lcMemory).noquote() << "heap trimmed in" << clock.nsecsElapsed() / 1000 << "us"
                                << (released ? "(memory released)" : "(nothing to release)");
    return released;
}

} // namespace posshell::platform
