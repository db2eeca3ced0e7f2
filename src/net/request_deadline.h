#pragma once
// A deadline for every request's arrival. The library's own timeout counts idleness only, so a
// client that sends one byte of its request head every few seconds would hold its connection
// slot for ever; enough of them hold every slot. Here each connection must have sent its whole
// request (head and body) within a fixed time of its start, or of its previous reply when kept
// open; one that has not is shut down, and the library then closes it as a dead peer.
//
// Thread: one watcher thread, owned by this object, from start() to stop(). The other calls come
// from the library's threads. Lock: lock_ guards every Connection's fields, quit_ and the set.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace posshell::net {

class RequestDeadlines {
public:
    using Clock = std::chrono::steady_clock;
    struct Connection {
        int fd = -1;
        bool armed = false;
        bool shut = false; // shut down by the watcher; the library closes it next
        Clock::time_point deadline;
    };

    RequestDeadlines() = default;
    ~RequestDeadlines() { stop(); }
    RequestDeadlines(const RequestDeadlines&) = delete;
    RequestDeadlines& operator=(const RequestDeadlines&) = delete;

    // limit: the time one request may take to arrive. Starts the watcher.
    void start(std::chrono::milliseconds limit);
    // Ends the watcher within its next wake-up (at once); forgets connections left over.
    void stop();

    // A connection was accepted on fd: armed for its first request.
    Connection* opened(int fd);
    // The library is about to close it (the fd is still open): forgotten.
    void closed(Connection* connection);
    // Its request has arrived whole: no deadline while it is answered.
    void arrived(Connection* connection);
    // Its reply went out and it is kept open: the next request must arrive within idle + limit.
    void nextRequest(Connection* connection, std::chrono::milliseconds idle);

    // Connections shut down for missing their deadline since start (for logs and tests).
    unsigned shutCount() const;

private:
    void watch();
    void arm(Connection& connection, Clock::time_point deadline);

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::unordered_set<Connection*> connections_;
    std::chrono::milliseconds limit_{0};
    Clock::time_point wakeAt_ = Clock::time_point::min(); // when the waiting watcher wakes
    bool quit_ = false;
    unsigned shutCount_ = 0;
    std::thread watcher_;
};

} // namespace posshell::net
