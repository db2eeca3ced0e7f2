#pragma once
// Gives memory the process has freed back to the system. A till runs for weeks; glibc keeps what
// is freed in the middle of its heaps (and in the arenas of the browser's and the transfers'
// threads) for reuse, so after a busy hour of prints, downloads and relay requests the shell
// held tens of MiB it no longer used, and that grew with each burst. Trimming now and then
// keeps the resident size at what is really in use.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace posshell::platform {

// Trims the heaps of every arena (malloc_trim) once per IntervalMs. The trim takes a few
// milliseconds while it holds each arena's lock in turn. Owned by the main thread.
class HeapTrimmer : public QObject {
public:
    static constexpr int IntervalMs = 5000;

    explicit HeapTrimmer(QObject* parent = nullptr);

    // Trims now, from any thread; true when memory went back to the system. Logged at debug
    // level with its time.
    static bool trimNow();

private:
    QTimer timer_;
};

} // namespace posshell::platform
