#include "net/handoff.h"

#include "bridge/mainthread.h"

#include <QDebug>

#include <condition_variable>
#include <mutex>

namespace posshell::net {

// Guarded by mutex: closed, generation, and every call's done flag.
struct MainThreadHandoff::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    unsigned generation = 0; // bumped by close(): work queued before it is dropped
};

MainThreadHandoff::MainThreadHandoff() : shared_(std::make_shared<Shared>()) {}

MainThreadHandoff::~MainThreadHandoff()
{
    close();
}

MainThreadHandoff::Result MainThreadHandoff::run(std::function<void()> fn,
                                                 std::chrono::milliseconds bound)
{
    auto done = std::make_shared<bool>(false);
    unsigned generation;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->closed)
            return Result::Closed;
        generation = shared_->generation;
    }
    bridge::postToMainThread([shared = shared_, done, generation, fn = std::move(fn)] {
        {
            std::lock_guard lock(shared->mutex);
            if (shared->closed || shared->generation != generation)
                return;
        }
        try {
            fn();
        } catch (const std::exception& e) {
            qWarning().noquote() << "http: main-thread work failed:" << e.what();
        } catch (...) {
            qWarning() << "http: main-thread work failed";
        }
        std::lock_guard lock(shared->mutex);
        *done = true;
        shared->changed.notify_all();
    });
    std::unique_lock lock(shared_->mutex);
    const bool ended = shared_->changed.wait_for(
        lock, bound, [&] { return *done || shared_->closed || shared_->generation != generation; });
    if (*done)
        return Result::Done;
    return ended ? Result::Closed : Result::TimedOut;
}

void MainThreadHandoff::close()
{
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    ++shared_->generation;
    shared_->changed.notify_all();
}

void MainThreadHandoff::open()
{
    std::lock_guard lock(shared_->mutex);
    shared_->closed = false;
}

} // namespace posshell::net
