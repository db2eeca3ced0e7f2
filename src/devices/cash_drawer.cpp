/*
 * Runs drawer kicks one at a time on a worker thread. open() counts a waiting kick under lock_ and
 * wakes run(), which sends each kick to the default printer outside the lock. The outcome of each
 * kick is handed to finished_ on the main thread.
 */
#include "devices/cash_drawer.h"

#include "bridge/mainthread.h"
#include "devices/names.h"

#include <QDebug>

namespace posshell::devices {

CashDrawer::CashDrawer() = default;

CashDrawer::~CashDrawer()
{
    {
        // stopping_ is set and waiting kicks are dropped under the lock, so the worker's wait sees
        // them. cancel_ then stops an exchange already under way, so the join does not wait for
        // its full timeout.
        std::lock_guard<std::mutex> g(lock_);
        stopping_ = true;
        waiting_ = 0;
    }
    cancel_ = true;
    wake_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

void CashDrawer::open()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        // Kicks beyond MaxWaiting are dropped without a report.
        if (waiting_ >= MaxWaiting)
            return;
        ++waiting_;
        // The thread starts on the first kick only.
        if (!worker_.joinable())
            worker_ = std::thread([this] { run(); });
    }
    wake_.notify_one();
}

void CashDrawer::run()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> g(lock_);
            wake_.wait(g, [&] { return stopping_ || waiting_ > 0; });
            // Stopping is checked before a waiting kick is taken, so no new kick starts once the
            // destructor has begun.
            if (stopping_)
                return;
            --waiting_;
        }
        const platform::RawPrintOutcome outcome =
            platform::printRawToDefault(text::DrawerDocument, Kick, TimeoutMs, &cancel_);
        if (outcome.result == platform::RawPrintResult::Failed ||
            outcome.result == platform::RawPrintResult::Stopped)
            qDebug().noquote() << "cash drawer:" << outcome.printer << outcome.error;
        // outcome is captured by value because the call runs later on the main thread, the only
        // place finished_ is read.
        bridge::toMainThread(&context_, [this, outcome] {
            if (finished_)
                finished_(outcome);
        });
    }
}

} // namespace posshell::devices
