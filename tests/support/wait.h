#pragma once
// The tests' one way to wait: on a condition, never for a fixed time. A wait polls its condition
// until it holds or a generous limit passes; the limit only ends a test that would otherwise
// hang, it never decides an outcome. On the main thread of a Qt application the wait runs the
// thread's events between polls, so that work handed to it (a reader's hand-over, a socket, a
// timer) goes on; elsewhere it yields the processor for a moment.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

#include <chrono>
#include <utility>

#include <sys/types.h>
#include <sys/wait.h>
#include <signal.h>

namespace posshell::test {

// Whether a wait on the main thread runs the thread's events between polls. Held: for a test
// that must keep work handed to this thread waiting while it watches something else.
enum class Events { Run, Held };

// Polls done() until it returns true (true), or within has passed (false, after a last poll).
template <class Done>
bool waitUntil(Done&& done, std::chrono::milliseconds within = std::chrono::seconds(60),
               Events events = Events::Run)
{
    const QDeadlineTimer deadline(within);
    for (;;) {
        if (done())
            return true;
        if (deadline.hasExpired())
            return done();
        QCoreApplication* app = QCoreApplication::instance();
        if (events == Events::Run && app && QThread::currentThread() == app->thread())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

// The same, with the limit in milliseconds.
template <class Done> bool waitUntil(Done&& done, int withinMs, Events events = Events::Run)
{
    return waitUntil(std::forward<Done>(done), std::chrono::milliseconds(withinMs), events);
}

// Waits for a child process to end and reaps it: the signal that ended it, or 1000 + its exit
// code for a normal exit. A child still running after within is killed and -1 returned.
inline int endOf(pid_t pid, std::chrono::milliseconds within = std::chrono::seconds(20))
{
    int status = 0;
    pid_t reaped = 0;
    waitUntil([&] { return (reaped = ::waitpid(pid, &status, WNOHANG)) != 0; }, within);
    if (reaped == pid)
        return WIFSIGNALED(status) ? WTERMSIG(status) : 1000 + WEXITSTATUS(status);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

} // namespace posshell::test
