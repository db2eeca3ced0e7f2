#pragma once
// Worker threads of one local server hand work to the page's command queue on the main thread:
// the command server's connection threads wait for their command, the relay posts its page
// scripts and is told later. The work waits there behind the commands queued before it and runs
// only when the one running has ended (bridge/protocol.h, "Threads").
//
// Neither waits without end: work that has not started within its bound is withdrawn and never
// runs; once it has started it is waited for to its end. The owner closes the hand-off before
// stopping its server from the main thread (which waits for the server's threads): close() drops
// what has not started and releases every waiter. Each server has a hand-off of its own, so
// restarting one drops nothing of the other's.

#include "bridge/event_queue.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

namespace posshell::net {

class MainThreadHandoff {
public:
    // Main thread. queue: the page's command queue; it outlives the hand-off.
    explicit MainThreadHandoff(bridge::EventQueue& queue);
    ~MainThreadHandoff(); // close()
    MainThreadHandoff(const MainThreadHandoff&) = delete;
    MainThreadHandoff& operator=(const MainThreadHandoff&) = delete;

    enum class Result {
        Done,     // fn ran to its end
        TimedOut, // fn had not started within the bound; it never runs
        Closed,   // the hand-off was closed before fn ended; fn does not start after it
    };

    // Queues fn and waits until it has run. Not on the main thread. fn's exceptions are logged
    // and swallowed.
    Result run(std::function<void()> fn, std::chrono::milliseconds bound);

    // Queues fn and returns at once; any thread. finished(result) is called exactly once: on the
    // main thread after fn (Done) or when fn had not started within bound (TimedOut), from
    // close() (Closed), or here when already closed (Closed). finished must not throw.
    void post(std::function<void()> fn, std::chrono::milliseconds bound,
              std::function<void(Result)> finished);

    // Main thread. Work not yet started is dropped, every waiter released; later work is Closed
    // at once.
    void close();
    // Main thread. Takes work again.
    void open();

    // Work handed over that has not ended yet (queued or running); any thread.
    std::size_t backlog() const;

private:
    struct Shared;
    struct Item;
    struct Timed {
        std::chrono::steady_clock::time_point deadline;
        std::shared_ptr<Item> item;
    };
    void hand(const std::shared_ptr<Item>& item, std::chrono::milliseconds bound, bool timed);
    // Main thread: moves what was handed over into the command queue.
    void takeHanded();
    // Main thread: withdraws the posted work whose bound has passed, forgets what has started and
    // sets the timer for the next bound.
    void expire();

    bridge::EventQueue& queue_;
    std::shared_ptr<Shared> shared_;
    QObject context_; // hand-overs not yet run go with the hand-off
    // Main thread. Posted work waiting for its turn, in the order handed over, and one timer for
    // the earliest bound among it: a timer per piece of work would stay armed for the whole
    // bound after the work ran, and thousands pile up under a flood of forwards.
    std::deque<Timed> timed_;
    QTimer expiry_;
};

} // namespace posshell::net
