#pragma once
// Many requests in flight without a thread each (the relay's forwards): one worker thread drives
// them all over libcurl's multi interface, woken by socket events, and keeps the connections to
// the servers open between requests. Options as every request of the shell (http_client.h).
// Half a second after a burst (nothing in flight), the easy handles kept for reuse are freed and
// the process's free heap is given back to the system, so memory comes back after a load.
//
// Threads: the worker is owned by AsyncClient, started with the first request and joined by the
// destructor; cancelAll() and the destructor end the requests in flight at once.
// Lock: queueLock_ guards queue_, quit_ and the start of worker_ (the submissions the worker has
// not taken yet).

#include "platform/http_client.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace posshell::platform::http {

class AsyncClient {
public:
    using Done = std::function<void(Reply reply)>;
    using Abort = std::shared_ptr<const std::atomic<bool>>;
    static constexpr long KeptConnections = 1024; // idle connections to servers kept open

    AsyncClient();
    // Ends the requests in flight (done gets a failed reply) and joins the worker.
    ~AsyncClient();
    AsyncClient(const AsyncClient&) = delete;
    AsyncClient& operator=(const AsyncClient&) = delete;

    // done(reply) is called once, on the worker thread (or here when the client cannot take
    // the request). When *abort is set (abort may be null) the request ends at once as a
    // failure; call wakeup() after setting it.
    void submit(const Request& request, Abort abort, Done done);
    // Makes the worker look at its requests' abort flags (and cancelAll) now.
    void wakeup();
    // Times the worker has let go of its kept handles and connections after a burst.
    unsigned releases() const { return releases_.load(); }

private:
    struct Job;
    struct Loop;
    void work();
    // Adds fresh jobs to the loop (or ends them all when quitting) and ends aborted ones.
    void take(Loop& loop, std::vector<std::unique_ptr<Job>>& fresh, bool quit);
    // Waits for socket events, a timer or a wake-up and lets libcurl act on them.
    void drive(Loop& loop);

    std::mutex queueLock_;
    std::vector<std::unique_ptr<Job>> queue_;
    bool quit_ = false;
    int wake_ = -1;  // eventfd: new submissions, an abort, quitting
    int epoll_ = -1; // the worker's wait: wake_ and every socket libcurl watches
    bool ready_ = false;
    std::atomic<unsigned> releases_{0};
    std::thread worker_;
};

// Wakes every AsyncClient after cancelAll(); called by cancelAll itself.
void wakeAsyncClients();

} // namespace posshell::platform::http
