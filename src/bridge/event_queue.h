#pragma once
// The one ordered queue of commands and page callbacks (bridge/protocol.h, "Threads"): one runs
// at a time, in arrival order. Work that arrives while another piece runs, also from inside a
// modal box or a pumped event loop of that piece, waits in the queue and runs after it. Main
// thread.

#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>

namespace posshell::bridge {

class EventQueue {
public:
    // Runs the event now when none is running, else queues it. Returns after the queue has
    // drained when called from the outermost level. An event's exception is caught, logged
    // and does not stop the later ones.
    void post(std::function<void()> event);
    // The same, for work of an owner that may go before it runs: dropped when context is gone.
    void post(const QObject* context, std::function<void()> event);

    // Drops every queued event that has not started; the running one ends as it would.
    void dropPending() { queue_.clear(); }
    // The application is ending: what has not started never does, and later events are dropped.
    void close()
    {
        closed_ = true;
        queue_.clear();
    }

    bool busy() const { return running_; }
    std::size_t pending() const { return queue_.size(); }

private:
    std::deque<std::function<void()>> queue_;
    bool running_ = false;
    bool closed_ = false;
};

} // namespace posshell::bridge
