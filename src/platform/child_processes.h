#pragma once
// Starting other programs from a split command line: run one and capture what it prints, or
// start one without waiting. No shell is involved: the first word names the program, looked up
// on PATH when it holds no slash, and every other word reaches it as one argument, unchanged.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <functional>
#include <limits>

namespace posshell::platform {

struct CaptureResult {
    bool started = false; // false: error says why (no such program, no pipe...)
    QByteArray output;    // standard output and standard error, in the order written
    bool cut = false;     // the program printed more than the limit; output holds the start
    QString error;
};

// Runs argv (program and arguments) with its standard output and error on one pipe that is
// read while the child runs, so no amount of output blocks it; standard input is the caller's.
// While waiting, idle runs about every 20 ms (the caller keeps its window painting there).
// Returns once the child has ended and the pipe holds nothing more; a grandchild that keeps the
// pipe open does not prolong the wait. There is no time limit. An empty argv is not started.
// At most limit bytes are kept; the rest is read and dropped, so the program still runs to its
// end without the shell's memory growing with it.
CaptureResult runAndCapture(const QStringList& argv, const std::function<void()>& idle,
                            qint64 limit = std::numeric_limits<qint64>::max());

// Where a program started without waiting writes.
enum class ChildOutput {
    Inherit, // the shell's own standard output and error
    Discard, // /dev/null, standard input too
};

// Starts argv detached (the shell never waits for it and leaves no zombie). Returns the
// program's process id, or 0 with *error set when it could not be started.
pid_t startDetached(const QStringList& argv, ChildOutput output, QString* error = nullptr);

} // namespace posshell::platform
