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

#include <chrono>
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

private:
    struct Shared;
    struct Item;
    void hand(const std::shared_ptr<Item>& item, std::chrono::milliseconds bound, bool timed);

    bridge::EventQueue& queue_;
    std::shared_ptr<Shared> shared_;
    QObject context_; // hand-overs and time-outs not yet run go with the hand-off
};

} // namespace posshell::net
