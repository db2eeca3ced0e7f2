#pragma once
// Connection threads hand page and command work to the main thread and wait for it, but never
// without end: a wait gives up after its bound or when the owner closes the hand-off (before
// stopping its servers from the main thread, which would otherwise wait for the waiters).

#include <chrono>
#include <functional>
#include <memory>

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

    // Main thread. Wakes every waiter; queued work not yet started is dropped, later runs return
    // Closed at once. Called before the state fn refers to goes.
    void close();
    // Main thread. Takes work again.
    void open();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace posshell::net
