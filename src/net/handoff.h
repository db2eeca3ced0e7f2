#pragma once
// Worker threads hand work to the main thread: the command server's connection threads wait for
// it, the relay posts its page scripts and is told later. Neither waits without end: a wait gives
// up after its bound or when the owner closes the hand-off (before stopping its servers from the
// main thread, which would otherwise wait for the waiters), and posted work is told its end
// within the same bound. Work runs on the main thread one piece at a time, in the order it was
// handed over.

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace posshell::net {

class MainThreadHandoff {
public:
    MainThreadHandoff();
    ~MainThreadHandoff();

    enum class Result {
        Done,     // fn ran to its end
        TimedOut, // fn did not end within the bound (it may still run later)
        Closed,   // the hand-off was closed; fn will not run
    };

    // Queues fn for the main thread and waits up to bound. Must not be called on the main
    // thread. fn's exceptions are swallowed after being logged.
    Result run(std::function<void()> fn, std::chrono::milliseconds bound);

    // Queues fn for the main thread and returns at once; any thread. finished(result) is called
    // exactly once: on the main thread after fn (Done), from close() or here when closed
    // (Closed), or from the hand-off's own timer thread when fn has not ended within bound
    // (TimedOut; fn may still run later). finished must not throw.
    void post(std::function<void()> fn, std::chrono::milliseconds bound,
              std::function<void(Result)> finished);

    // Main thread. Wakes every waiter; queued work not yet started is dropped, later runs return
    // Closed at once. Called before the state fn refers to goes.
    void close();
    // Main thread. Takes work again.
    void open();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::thread timer_; // started by the first post(), ended with the hand-off
};

} // namespace posshell::net
