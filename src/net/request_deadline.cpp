#include "net/request_deadline.h"

#include <QDebug>

#include <sys/socket.h>

namespace posshell::net {

void RequestDeadlines::start(std::chrono::milliseconds limit)
{
    stop();
    std::lock_guard lock(lock_);
    limit_ = limit;
    quit_ = false;
    wakeAt_ = Clock::time_point::min(); // the watcher looks at every connection first
    shutCount_ = 0;
    watcher_ = std::thread([this] { watch(); });
}

void RequestDeadlines::stop()
{
    {
        std::lock_guard lock(lock_);
        quit_ = true;
        changed_.notify_all();
    }
    if (watcher_.joinable())
        watcher_.join();
    std::lock_guard lock(lock_);
    for (Connection* c : connections_)
        delete c;
    connections_.clear();
}

RequestDeadlines::Connection* RequestDeadlines::opened(int fd)
{
    auto* c = new Connection;
    c->fd = fd;
    std::lock_guard lock(lock_);
    connections_.insert(c);
    arm(*c, Clock::now() + limit_);
    return c;
}

void RequestDeadlines::closed(Connection* connection)
{
    if (!connection)
        return;
    std::lock_guard lock(lock_);
    if (connections_.erase(connection) != 0)
        delete connection;
}

void RequestDeadlines::arrived(Connection* connection)
{
    if (!connection)
        return;
    std::lock_guard lock(lock_);
    connection->armed = false;
}

void RequestDeadlines::nextRequest(Connection* connection, std::chrono::milliseconds idle)
{
    if (!connection)
        return;
    std::lock_guard lock(lock_);
    arm(*connection, Clock::now() + idle + limit_);
}

unsigned RequestDeadlines::shutCount() const
{
    std::lock_guard lock(lock_);
    return shutCount_;
}

void RequestDeadlines::arm(Connection& connection, Clock::time_point deadline)
{
    connection.armed = true;
    connection.deadline = deadline;
    // Deadlines are mostly later than the one the watcher waits for already: it is woken only
    // when it would otherwise sleep past this one, not once per request.
    if (deadline < wakeAt_)
        changed_.notify_all();
}

void RequestDeadlines::watch()
{
    std::unique_lock lock(lock_);
    while (!quit_) {
        const Clock::time_point now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        for (Connection* c : connections_) {
            if (!c->armed || c->shut)
                continue;
            if (c->deadline <= now) {
                // The library owns the descriptor and closes it after closed(), which waits for
                // this lock: it is still open here. A shut-down socket reads as end of stream.
                ::shutdown(c->fd, SHUT_RDWR);
                c->shut = true;
                ++shutCount_;
                qInfo() << "http: connection closed, its request did not arrive in time";
            } else if (c->deadline < next) {
                next = c->deadline;
            }
        }
        wakeAt_ = next;
        if (next == Clock::time_point::max())
            changed_.wait(lock);
        else
            changed_.wait_until(lock, next);
        wakeAt_ = Clock::time_point::min(); // awake: arm() need not wake it
    }
}

} // namespace posshell::net
