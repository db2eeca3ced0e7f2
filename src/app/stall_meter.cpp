/*
 * Measures how late each 50 ms timer tick arrives and logs that lateness as a main-thread stall.
 */
#include "app/stall_meter.h"

#include <QDebug>

namespace posshell::app {

StallMeter::StallMeter(QObject* parent) : QObject(parent)
{
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_.start(TickMs);
    clock_.start();
}

void StallMeter::tick()
{
    // For example, 230 ms since the last tick gives a 180 ms stall, which is logged only if it
    // beats the longest so far or exceeds 1000 ms.
    const qint64 stall = clock_.restart() - TickMs;
    if (stall <= ReportMs || (stall <= longest_ && stall <= 1000))
        return;
    longest_ = std::max(longest_, stall);
    qInfo().noquote() << "main thread stalled" << stall << "ms (longest so far" << longest_
                      << "ms)";
}

} // namespace posshell::app
