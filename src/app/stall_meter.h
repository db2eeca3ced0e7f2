#pragma once
// Watches the main thread's event loop: a till that "froze for a moment" leaves a line in the
// log saying how long, so a slow command or a blocking call can be found afterwards.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace posshell::app {

// Logs "main thread stalled N ms" when the event loop could not run a timer for longer than
// ReportMs and the stall is the longest yet (or longer than a second). Owned by the main thread.
class StallMeter : public QObject {
public:
    static constexpr int TickMs = 50;
    static constexpr int ReportMs = 100;

    explicit StallMeter(QObject* parent = nullptr);
    qint64 longestMs() const { return longest_; }

private:
    void tick();

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
};

} // namespace posshell::app
