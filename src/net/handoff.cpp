/*
 * Hands work from other threads to the main thread and tracks each piece through Queued, Running,
 * Done or Dropped. post and run both register an Item in Shared::live and add it to an inbox. One
 * queued main-thread call, takeHanded, moves the whole inbox into the command queue, where runItem
 * executes each item. run blocks its caller on the Item's condition variable, while post items get
 * a deadline that a single-shot timer checks in expire. close drops everything live and tells each
 * post caller Closed.
 */
#include "net/handoff.h"

#include "bridge/mainthread.h"

#include <QDebug>
#include <QTimer>

#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

namespace posshell::net {

// One piece of work; its state is guarded by Shared::mutex.
struct MainThreadHandoff::Item {
    // Dropped covers both a timeout before the start and close(); Done is set only after fn has
    // returned.
    enum class State { Queued, Running, Done, Dropped };
    std::function<void()> fn;
    State state = State::Queued;
    std::condition_variable changed;
    // Empty for run() items and after end() has moved it out, so each post caller hears at most
    // one result.
    std::function<void(Result)> finished; // posted work, until told
};

// Lock: mutex guards closed, live, inbox and every Item's state and finished.
struct MainThreadHandoff::Shared {
    struct Handed {
        std::shared_ptr<Item> item;
        std::chrono::steady_clock::time_point deadline;
        bool timed;
    };
    std::mutex mutex;
    bool closed = false;
    // The items close() still has to drop; end() removes an item once it is Done or Dropped.
    std::set<std::shared_ptr<Item>> live; // queued or running
    std::vector<Handed> inbox;            // handed over, not yet taken by the main thread

    // Under mutex: ends item in state s and returns what to tell, to be called outside the lock.
    std::function<void(Result)> end(const std::shared_ptr<Item>& item, Item::State s)
    {
        item->state = s;
        item->changed.notify_all();
        live.erase(item);
        // Moved out so the callback can be called after the lock is released and is never called
        // twice.
        return std::move(item->finished);
    }

    // Main thread, from the command queue.
    static void runItem(const std::shared_ptr<Shared>& self, const std::shared_ptr<Item>& item)
    {
        {
            std::lock_guard lock(self->mutex);
            // A Dropped item, whether timed out or closed, is skipped without running fn.
            if (item->state != Item::State::Queued)
                return;
            item->state = Item::State::Running;
        }
        // An exception from fn is logged, and the item still ends as Done.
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
            // close() may have ended the item while fn ran, and it has already told the caller
            // Closed.
            if (item->state != Item::State::Running)
                return; // closed while it ran: close() told it
            finished = self->end(item, Item::State::Done);
        }
        if (finished)
            finished(Result::Done);
    }

    // Withdraws item if it has not started. True when it was withdrawn.
    bool withdraw(const std::shared_ptr<Item>& item, std::function<void(Result)>& finished)
    {
        if (item->state != Item::State::Queued)
            return false;
        finished = end(item, Item::State::Dropped);
        return true;
    }
};

MainThreadHandoff::MainThreadHandoff(bridge::EventQueue& queue)
    : queue_(queue), shared_(std::make_shared<Shared>())
{
    expiry_.setSingleShot(true);
    expiry_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&expiry_, &QTimer::timeout, &context_, [this] { expire(); });
}

MainThreadHandoff::~MainThreadHandoff()
{
    close();
}

void MainThreadHandoff::hand(const std::shared_ptr<Item>& item, std::chrono::milliseconds bound,
                             bool timed)
{
    // Under shared_->mutex. One wake-up of the main thread for whatever is handed over until it
    // comes: under a flood of forwards the main thread takes their scripts in batches, not one
    // event each.
    const bool first = shared_->inbox.empty();
    shared_->inbox.push_back({item, std::chrono::steady_clock::now() + bound, timed});
    if (first)
        bridge::toMainThread(&context_, [this] { takeHanded(); });
}

void MainThreadHandoff::takeHanded()
{
    std::vector<Shared::Handed> handed;
    {
        std::lock_guard lock(shared_->mutex);
        // The inbox is swapped out under the lock, so hand() can keep adding while these are
        // posted; the next hand() finds it empty and schedules another takeHanded.
        handed.swap(shared_->inbox);
    }
    for (Shared::Handed& h : handed) {
        if (h.timed) {
            timed_.push_back({h.deadline, h.item});
            // An idle timer is armed by running expire now, which drops items already past their
            // deadline and starts the timer for the earliest remaining deadline.
            if (!expiry_.isActive())
                expire();
        }
        queue_.post(&context_, [this, shared = shared_, item = std::move(h.item)] {
            Shared::runItem(shared, item);
            // The queue runs work in the order handed over: what has started is at the front.
            std::lock_guard lock(shared->mutex);
            // Entries whose items have started, finished or been dropped no longer need the timer.
            while (!timed_.empty() && timed_.front().item->state != Item::State::Queued)
                timed_.pop_front();
        });
    }
}

void MainThreadHandoff::expire()
{
    std::vector<std::function<void(Result)>> late;
    auto next = std::chrono::steady_clock::time_point::max();
    {
        std::lock_guard lock(shared_->mutex);
        const auto now = std::chrono::steady_clock::now();
        std::deque<Timed> waiting;
        for (Timed& t : timed_) {
            std::function<void(Result)> finished;
            // An item past its deadline and still queued is withdrawn as Dropped, and its callback
            // is collected so it can be told TimedOut once the lock is released.
            if (t.deadline <= now && shared_->withdraw(t.item, finished)) {
                if (finished)
                    late.push_back(std::move(finished));
            } else if (t.item->state == Item::State::Queued) {
                next = std::min(next, t.deadline);
                waiting.push_back(std::move(t));
            }
        }
        timed_.swap(waiting);
    }
    if (!timed_.empty()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
        expiry_.start(std::max(left, std::chrono::milliseconds(0)));
    } else {
        expiry_.stop();
    }
    for (auto& finished : late)
        finished(Result::TimedOut);
}

void MainThreadHandoff::post(std::function<void()> fn, std::chrono::milliseconds bound,
                             std::function<void(Result)> finished)
{
    auto item = std::make_shared<Item>();
    item->fn = std::move(fn);
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->closed) {
            // finished moves into the item only when the item is accepted; otherwise it stays here
            // and is told Closed at once.
            item->finished = std::move(finished);
            shared_->live.insert(item);
            hand(item, bound, true);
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
    shared_->live.insert(item);
    // Untimed here: the calling thread enforces the bound itself in the wait below.
    hand(item, bound, false);
    using State = Item::State;
    auto ended = [&] { return item->state == State::Done || item->state == State::Dropped; };
    // The bound covers only the wait for the main thread to start the item. Once the item is
    // Running, the caller waits without limit until it is Done or close() drops it.
    if (!item->changed.wait_for(lock, bound, [&] { return item->state != State::Queued; })) {
        std::function<void(Result)> none;
        // wait_for returned false with the lock held and the state still Queued, so the item is
        // marked Dropped and runItem will skip it.
        shared_->withdraw(item, none);
        return Result::TimedOut;
    }
    item->changed.wait(lock, ended);
    return item->state == State::Done ? Result::Done : Result::Closed;
}

void MainThreadHandoff::close()
{
    std::vector<std::function<void(Result)>> dropped;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
        // Items cleared from the inbox are still in live, so they are dropped below too.
        shared_->inbox.clear();
        // Copied because end() erases each item from live during the loop.
        const std::set<std::shared_ptr<Item>> live = shared_->live;
        for (const auto& item : live) {
            if (auto finished = shared_->end(item, Item::State::Dropped))
                dropped.push_back(std::move(finished));
        }
    }
    timed_.clear();
    expiry_.stop();
    for (auto& finished : dropped)
        finished(Result::Closed);
}

void MainThreadHandoff::open()
{
    std::lock_guard lock(shared_->mutex);
    // Only accepts new work again; items dropped by close() stay dropped.
    shared_->closed = false;
}

std::size_t MainThreadHandoff::backlog() const
{
    std::lock_guard lock(shared_->mutex);
    // Counts queued and running items, including those still waiting in the inbox.
    return shared_->live.size();
}

} // namespace posshell::net
