/*
 * Runs posted work one piece at a time on the calling thread, with running_ telling an outermost
 * post from one made while a piece runs.
 */
#include "bridge/event_queue.h"

#include <QDebug>

#include <exception>

namespace posshell::bridge {

void EventQueue::post(std::function<void()> event)
{
    if (closed_)
        return;
    queue_.push_back(std::move(event));
    // A nested post only queues; the outer call's loop runs it after the current piece.
    if (running_)
        return;
    running_ = true;
    while (!queue_.empty()) {
        std::function<void()> next = std::move(queue_.front());
        queue_.pop_front();
        try {
            next();
        } catch (const std::exception& e) {
            qWarning().noquote() << "command failed:" << e.what();
        } catch (...) {
            qWarning() << "command failed";
        }
    }
    running_ = false;
}

void EventQueue::post(const QObject* context, std::function<void()> event)
{
    // guard is tested when the piece runs, not when it is posted.
    post([guard = QPointer<const QObject>(context), event = std::move(event)] {
        if (guard)
            event();
    });
}

} // namespace posshell::bridge
