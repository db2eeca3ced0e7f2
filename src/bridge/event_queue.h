#pragma once
// Serialises browser events (console messages, dialogs, address changes, downloads): one runs at
// a time, in arrival order. An event that arrives while another runs, also from inside a modal
// box or a pumped event loop of that handler, waits in the queue and runs after it. Main thread.

#include <deque>
#include <functional>

namespace posshell::bridge {

class EventQueue {
public:
    // Runs the event now when none is running, else queues it. Returns after the queue has
    // drained when called from the outermost level. An event's exception is caught, logged
    // and does not stop the later ones.
    void post(std::function<void()> event);

    bool busy() const { return running_; }
    std::size_t pending() const { return queue_.size(); }

private:
    std::deque<std::function<void()>> queue_;
    bool running_ = false;
};

} // namespace posshell::bridge
