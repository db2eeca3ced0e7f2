#include "bridge/event_queue.h"

#include <QDebug>

#include <exception>

namespace posshell::bridge {

void EventQueue::post(std::function<void()> event)
{
    queue_.push_back(std::move(event));
    if (running_)
        return;
    running_ = true;
    while (!queue_.empty()) {
        std::function<void()> next = std::move(queue_.front());
        queue_.pop_front();
        try {
            next();
        } catch (const std::exception& e) {
            qWarning().noquote() << "browser event failed:" << e.what();
        } catch (...) {
            qWarning() << "browser event failed";
        }
    }
    running_ = false;
}

} // namespace posshell::bridge
