#pragma once
// The cash drawer, opened by a drawer-kick job to the default printer. The spooler exchange runs
// on a thread of the drawer's own, so a print server that is slow, down or wedged never holds
// the till; every exchange is bounded by TimeoutMs.

#include "platform/raw_printer.h"

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace posshell::devices {

// Main thread. Owns its spooler thread worker_, started by the first kick and stopped by the
// destructor, which cancels the exchange under way. Lock: lock_ guards waiting_ and stopping_.
class CashDrawer {
public:
    // ESC p 0, pulse on 255, off 255.
    static inline const QByteArray Kick = QByteArray("\x1B\x70\x00\xFF\xFF", 5);
    static constexpr int TimeoutMs = 5000;
    // Kicks waiting behind a running one at most; more are dropped (the drawer opens anyway).
    static constexpr int MaxWaiting = 4;

    using Finished = std::function<void(const platform::RawPrintOutcome&)>;

    CashDrawer();
    ~CashDrawer(); // drops waiting kicks and cancels the running one

    // OpenCashDrawer: queues one kick and returns at once.
    void open();
    // Called on the main thread after each kick, in order.
    void setFinished(Finished onFinished) { finished_ = std::move(onFinished); }

private:
    void run();

    Finished finished_;
    QObject context_; // reports of kicks not yet run on the main thread go with it
    std::atomic<bool> cancel_{false};
    std::mutex lock_;
    std::condition_variable wake_;
    int waiting_ = 0;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace posshell::devices
