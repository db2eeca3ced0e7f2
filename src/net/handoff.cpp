#include "net/handoff.h"

#include "bridge/mainthread.h"

#include <QDebug>
#include <QElapsedTimer>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace posshell::net {
namespace {

// One piece of work and the state its waiter watches (under Shared::mutex).
struct Item {
    std::function<void()> fn;
    bool done = false;
    bool dropped = false;
    std::condition_variable changed;
};

// The main thread runs queued work in slices of this length, so that its timers and window
// events get their turn between slices however many connections are waiting.
constexpr qint64 SliceMs = 4;

} // namespace

// Lock: mutex guards closed, queue, drainPosted and every queued Item's flags.
struct MainThreadHandoff::Shared {
    std::mutex mutex;
    bool closed = false;
    std::deque<std::shared_ptr<Item>> queue;
    bool drainPosted = false; // one drain task at a time is queued on the main thread

    static void drain(const std::shared_ptr<Shared>& self);
};

void MainThreadHandoff::Shared::drain(const std::shared_ptr<Shared>& self)
{
    QElapsedTimer slice;
    slice.start();
    for (;;) {
        std::shared_ptr<Item> item;
        {
            std::lock_guard lock(self->mutex);
            if (self->queue.empty()) {
                self->drainPosted = false;
                return;
            }
            if (slice.elapsed() >= SliceMs) {
                bridge::postToMainThread([self] { drain(self); });
                return;
            }
            item = std::move(self->queue.front());
            self->queue.pop_front();
        }
        try {
            item->fn();
        } catch (const std::exception& e) {
            qWarning().noquote() << "http: main-thread work failed:" << e.what();
        } catch (...) {
            qWarning() << "http: main-thread work failed";
        }
        std::lock_guard lock(self->mutex);
        item->done = true;
        item->changed.notify_one();
    }
}

MainThreadHandoff::MainThreadHandoff() : shared_(std::make_shared<Shared>()) {}

MainThreadHandoff::~MainThreadHandoff()
{
    close();
}

MainThreadHandoff::Result MainThreadHandoff::run(std::function<void()> fn,
                                                 std::chrono::milliseconds bound)
{
    auto item = std::make_shared<Item>();
    item->fn = std::move(fn);
    std::unique_lock lock(shared_->mutex);
    if (shared_->closed)
        return Result::Closed;
    shared_->queue.push_back(item);
    if (!shared_->drainPosted) {
        shared_->drainPosted = true;
        bridge::postToMainThread([shared = shared_] { Shared::drain(shared); });
    }
    item->changed.wait_for(lock, bound, [&] { return item->done || item->dropped; });
    if (item->done)
        return Result::Done;
    return item->dropped ? Result::Closed : Result::TimedOut;
}

void MainThreadHandoff::close()
{
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    for (const auto& item : shared_->queue) {
        item->dropped = true;
        item->changed.notify_one();
    }
    shared_->queue.clear();
}

void MainThreadHandoff::open()
{
    std::lock_guard lock(shared_->mutex);
    shared_->closed = false;
}

} // namespace posshell::net
