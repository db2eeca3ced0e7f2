#include "devices/cash_drawer.h"

#include "bridge/mainthread.h"
#include "devices/names.h"

#include <QDebug>

namespace posshell::devices {

CashDrawer::CashDrawer() : alive_(std::make_shared<CashDrawer*>(this)) {}

CashDrawer::~CashDrawer()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        stopping_ = true;
        waiting_ = 0;
    }
    wake_.notify_all();
    if (worker_.joinable())
        worker_.join();
    alive_.reset();
}

void CashDrawer::open()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        if (waiting_ >= MaxWaiting)
            return;
        ++waiting_;
        if (!worker_.joinable())
            worker_ = std::thread([this] { run(); });
    }
    wake_.notify_one();
}

void CashDrawer::run()
{
    std::weak_ptr<CashDrawer*> alive = alive_;
    for (;;) {
        {
            std::unique_lock<std::mutex> g(lock_);
            wake_.wait(g, [&] { return stopping_ || waiting_ > 0; });
            if (stopping_)
                return;
            --waiting_;
        }
        const platform::RawPrintOutcome outcome =
            platform::printRawToDefault(text::DrawerDocument, Kick, TimeoutMs);
        if (outcome.result == platform::RawPrintResult::Failed ||
            outcome.result == platform::RawPrintResult::Stopped)
            qDebug().noquote() << "cash drawer:" << outcome.printer << outcome.error;
        bridge::postToMainThread([alive, outcome] {
            if (auto drawer = alive.lock()) {
                if ((*drawer)->finished_)
                    (*drawer)->finished_(outcome);
            }
        });
    }
}

} // namespace posshell::devices
