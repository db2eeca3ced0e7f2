#include "net/handoff.h"

#include "bridge/mainthread.h"

#include <QDebug>
#include <QElapsedTimer>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace posshell::net {
namespace {

using Clock = std::chrono::steady_clock;
struct Item;
using Deadlines = std::multimap<Clock::time_point, std::shared_ptr<Item>>;

// One piece of work and the state its waiter watches (under Shared::mutex).
struct Item {
    std::function<void()> fn;
    bool done = false;
    bool dropped = false;
    std::condition_variable changed;
    // Posted work: told once; until then it sits in Shared::deadlines at deadline.
    std::function<void(MainThreadHandoff::Result)> finished;
    bool told = false;
    Deadlines::iterator deadline;
};

// The main thread runs queued work in slices of this length, so that its timers and window
// events get their turn between slices however many connections are waiting.
constexpr qint64 SliceMs = 4;

} // namespace

// Lock: mutex guards closed, queue, drainPosted, deadlines, quit, timerStarted and every queued
// Item's flags.
struct MainThreadHandoff::Shared {
    std::mutex mutex;
    bool closed = false;
    std::deque<std::shared_ptr<Item>> queue;
    bool drainPosted = false; // one drain task at a time is queued on the main thread
    Deadlines deadlines;      // posted work not told yet
    std::condition_variable deadlinesChanged;
    bool quit = false;
    bool timerStarted = false;

    static void drain(const std::shared_ptr<Shared>& self);
    // Under mutex: marks item told and returns what to call, outside the lock.
    std::function<void(Result)> tell(Item& item);
    void timeOut();
};

std::function<void(MainThreadHandoff::Result)> MainThreadHandoff::Shared::tell(Item& item)
{
    if (!item.finished || item.told)
        return {};
    item.told = true;
    deadlines.erase(item.deadline);
    return std::move(item.finished);
}

// The timer thread: tells posted work that has waited past its bound.
void MainThreadHandoff::Shared::timeOut()
{
    std::unique_lock lock(mutex);
    while (!quit) {
        if (deadlines.empty()) {
            deadlinesChanged.wait(lock);
            continue;
        }
        const Clock::time_point first = deadlines.begin()->first;
        if (Clock::now() < first) {
            deadlinesChanged.wait_until(lock, first);
            continue;
        }
        std::vector<std::function<void(Result)>> late;
        while (!deadlines.empty() && deadlines.begin()->first <= Clock::now())
            late.push_back(tell(*deadlines.begin()->second));
        lock.unlock();
        for (auto& finished : late)
            finished(Result::TimedOut);
        lock.lock();
    }
}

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
        std::function<void(Result)> finished;
        {
            std::lock_guard lock(self->mutex);
            item->done = true;
            item->changed.notify_one();
            finished = self->tell(*item);
        }
        if (finished)
            finished(Result::Done);
    }
}

MainThreadHandoff::MainThreadHandoff() : shared_(std::make_shared<Shared>()) {}

MainThreadHandoff::~MainThreadHandoff()
{
    close();
    {
        std::lock_guard lock(shared_->mutex);
        shared_->quit = true;
        shared_->deadlinesChanged.notify_one();
    }
    if (timer_.joinable())
        timer_.join();
}

void MainThreadHandoff::post(std::function<void()> fn, std::chrono::milliseconds bound,
                             std::function<void(Result)> finished)
{
    auto item = std::make_shared<Item>();
    item->fn = std::move(fn);
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->closed) {
            item->finished = std::move(finished);
            item->deadline = shared_->deadlines.emplace(Clock::now() + bound, item);
            if (item->deadline == shared_->deadlines.begin())
                shared_->deadlinesChanged.notify_one();
            if (!shared_->timerStarted) {
                shared_->timerStarted = true;
                timer_ = std::thread([shared = shared_] { shared->timeOut(); });
            }
            shared_->queue.push_back(item);
            if (!shared_->drainPosted) {
                shared_->drainPosted = true;
                bridge::postToMainThread([shared = shared_] { Shared::drain(shared); });
            }
            return;
        }
    }
    finished(Result::Closed);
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
    std::vector<std::function<void(Result)>> dropped;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
        for (const auto& item : shared_->queue) {
            item->dropped = true;
            item->changed.notify_one();
            if (auto finished = shared_->tell(*item))
                dropped.push_back(std::move(finished));
        }
        shared_->queue.clear();
    }
    for (auto& finished : dropped)
        finished(Result::Closed);
}

void MainThreadHandoff::open()
{
    std::lock_guard lock(shared_->mutex);
    shared_->closed = false;
}

} // namespace posshell::net
