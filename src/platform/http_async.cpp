#include "platform/http_async.h"

#include "platform/heap_trim.h"
#include "platform/http_transfer_p.h"

#include <QDebug>

#include <curl/curl.h>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <unordered_map>

namespace posshell::platform::http {
namespace {

// Lock: registryLock guards clients (every AsyncClient alive, for cancelAll).
std::mutex registryLock;
std::vector<AsyncClient*> clients;

// What libcurl's socket and timer callbacks tell the worker's loop. Lives in the worker's frame
// for as long as the multi handle that points at it.
struct Watch {
    int epoll;
    CURLM* multi;
    std::chrono::steady_clock::time_point deadline;
    bool timer = false;
};

int watchSocket(CURL*, curl_socket_t socket, int what, void* user, void* known)
{
    auto* w = static_cast<Watch*>(user);
    if (what == CURL_POLL_REMOVE) {
        epoll_ctl(w->epoll, EPOLL_CTL_DEL, socket, nullptr);
        curl_multi_assign(w->multi, socket, nullptr);
        return 0;
    }
    epoll_event ev{};
    ev.events = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
    ev.data.fd = socket;
    if (!known || epoll_ctl(w->epoll, EPOLL_CTL_MOD, socket, &ev) != 0) {
        if (epoll_ctl(w->epoll, EPOLL_CTL_ADD, socket, &ev) != 0 && errno == EEXIST)
            epoll_ctl(w->epoll, EPOLL_CTL_MOD, socket, &ev);
        curl_multi_assign(w->multi, socket, w);
    }
    return 0;
}

int watchTimer(CURLM*, long timeoutMs, void* user)
{
    auto* w = static_cast<Watch*>(user);
    w->timer = timeoutMs >= 0;
    w->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    return 0;
}

} // namespace

void wakeAsyncClients()
{
    std::lock_guard lock(registryLock);
    for (AsyncClient* c : clients)
        c->wakeup();
}

// One request submitted to or driven by the worker.
struct AsyncClient::Job {
    Request request;
    Abort abort;
    Done done;
    Events events;
    Reply reply;
    detail::Transfer transfer;
    Handle* handle = nullptr;
};

AsyncClient::AsyncClient()
{
    initialize();
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (wake_ < 0 || epoll_ < 0) {
        qWarning() << "http: the request worker cannot start";
        return;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
    ready_ = true;
    std::lock_guard lock(registryLock);
    clients.push_back(this);
}

AsyncClient::~AsyncClient()
{
    {
        std::lock_guard lock(registryLock);
        clients.erase(std::remove(clients.begin(), clients.end(), this), clients.end());
    }
    {
        std::lock_guard lock(queueLock_);
        quit_ = true;
    }
    wakeup();
    if (worker_.joinable())
        worker_.join();
    if (epoll_ >= 0)
        ::close(epoll_);
    if (wake_ >= 0)
        ::close(wake_);
}

void AsyncClient::submit(const Request& request, Abort abort, Done done)
{
    auto job = std::make_unique<Job>();
    job->request = request;
    job->abort = std::move(abort);
    job->events.cancel = job->abort.get();
    job->done = std::move(done);
    bool first = false;
    // Hands the job to the worker, or leaves it here when the client takes no more requests.
    const auto enqueue = [&] {
        if (request.url.isEmpty() || transfersCancelled())
            return false;
        std::lock_guard lock(queueLock_);
        if (quit_ || !ready_)
            return false;
        // Started with the first request: a shell that never forwards runs no worker.
        if (!worker_.joinable())
            worker_ = std::thread([this] { work(); });
        first = queue_.empty();
        queue_.push_back(std::move(job));
        return true;
    };
    if (!enqueue()) {
        Reply failed;
        failed.error = QStringLiteral("not sent");
        job->done(std::move(failed));
    } else if (first) { // otherwise the worker has been woken already and not yet taken the queue
        wakeup();
    }
}

void AsyncClient::wakeup()
{
    if (wake_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    }
}

// The worker's state: the multi handle and its transfers. Lives in the worker's frame, and the
// multi handle's callbacks point at its Watch: libcurl may call them until curl_multi_cleanup.
struct AsyncClient::Loop {
    static constexpr size_t KeptHandles = 256; // easy handles kept for reuse
    static constexpr std::chrono::milliseconds IdleRelease{500};

    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi{nullptr, &curl_multi_cleanup};
    Watch watch{-1, nullptr, {}, false};
    std::vector<std::unique_ptr<Handle>> idle;
    std::unordered_map<void*, std::pair<std::unique_ptr<Handle>, std::unique_ptr<Job>>> active;
    std::vector<std::unique_ptr<Job>> finished;
    // Since when nothing has been in flight; whether the kept handles went since.
    std::chrono::steady_clock::time_point idleSince = std::chrono::steady_clock::now();
    bool released = true;

    void retire(void* curl, int code, bool cancelled)
    {
        auto it = active.find(curl);
        curl_multi_remove_handle(multi.get(), static_cast<CURL*>(curl));
        auto& [handle, job] = it->second;
        detail::finish(job->reply, job->transfer, code, cancelled);
        finished.push_back(std::move(job));
        if (idle.size() < KeptHandles)
            idle.push_back(std::move(handle));
        active.erase(it);
        if (active.empty())
            idleSince = std::chrono::steady_clock::now();
    }
    // After a burst the kept easy handles (each with its receive buffer) go, and so does the
    // heap the burst left free in every thread's arena: without this a till keeps the memory of
    // its busiest minute for the rest of the day.
    bool releaseWhenIdle()
    {
        if (released || !active.empty() ||
            std::chrono::steady_clock::now() - idleSince < IdleRelease)
            return false;
        idle.clear();
        // The connections kept open to the servers go with the multi handle.
        open(watch.epoll);
        HeapTrimmer::trimNow();
        released = true;
        return true;
    }
    // (Re)creates the multi handle with nothing in it. False when libcurl cannot make one.
    bool open(int epoll)
    {
        multi.reset();
        multi.reset(curl_multi_init());
        watch = Watch{epoll, multi.get(), {}, false};
        if (!multi)
            return false;
        // Driven by socket events rather than by polling every transfer on each turn: the cost
        // of a turn does not grow with the number of requests in flight.
        curl_multi_setopt(multi.get(), CURLMOPT_SOCKETFUNCTION, &watchSocket);
        curl_multi_setopt(multi.get(), CURLMOPT_SOCKETDATA, &watch);
        curl_multi_setopt(multi.get(), CURLMOPT_TIMERFUNCTION, &watchTimer);
        curl_multi_setopt(multi.get(), CURLMOPT_TIMERDATA, &watch);
        // Idle connections are kept for as many requests as can be in flight, so that the next
        // wave does not connect anew.
        curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, KeptConnections);
        return true;
    }
    ~Loop()
    {
        // Easy handles first (none is in the multi handle any more), then the multi handle.
        idle.clear();
        multi.reset();
    }
};

void AsyncClient::work()
{
    Loop loop;
    const bool opened = loop.open(epoll_);
    for (;;) {
        std::vector<std::unique_ptr<Job>> fresh;
        bool quit;
        {
            std::lock_guard lock(queueLock_);
            fresh.swap(queue_);
            quit = quit_ || !opened;
        }
        quit = quit || transfersCancelled();
        take(loop, fresh, quit);
        // Told outside any lock: done may submit more work.
        for (auto& job : loop.finished)
            job->done(std::move(job->reply));
        loop.finished.clear();
        if (quit)
            break;
        drive(loop);
    }
}

void AsyncClient::take(Loop& loop, std::vector<std::unique_ptr<Job>>& fresh, bool quit)
{
    auto aborted = [](const Job& j) { return j.abort && j.abort->load(); };
    if (quit) {
        for (auto& job : fresh) {
            job->reply.error = QStringLiteral("cancelled");
            job->reply.cancelled = true;
            loop.finished.push_back(std::move(job));
        }
        while (!loop.active.empty())
            loop.retire(loop.active.begin()->first, CURLE_ABORTED_BY_CALLBACK, true);
        return;
    }
    for (auto& job : fresh) {
        std::unique_ptr<Handle> handle;
        if (!loop.idle.empty()) {
            handle = std::move(loop.idle.back());
            loop.idle.pop_back();
        } else {
            handle = std::make_unique<Handle>();
        }
        if (!handle->isValid() || !loop.multi || aborted(*job)) {
            job->reply.error = QStringLiteral("not sent");
            loop.finished.push_back(std::move(job));
            continue;
        }
        handle->prepare(job->request);
        detail::attach(*handle, job->transfer, job->events, &job->reply.body,
                       job->request.limits.maxBody);
        curl_multi_add_handle(loop.multi.get(), static_cast<CURL*>(handle->get()));
        void* key = handle->get();
        loop.active.emplace(key, std::make_pair(std::move(handle), std::move(job)));
        loop.released = false;
    }
    std::vector<void*> ended;
    for (const auto& [curl, entry] : loop.active)
        if (aborted(*entry.second))
            ended.push_back(curl);
    for (void* curl : ended)
        loop.retire(curl, CURLE_ABORTED_BY_CALLBACK, true);
}

void AsyncClient::drive(Loop& loop)
{
    CURLM* multi = loop.multi.get();
    Watch& watch = loop.watch;
    int wait = 1000;
    if (!loop.released && loop.active.empty()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            loop.idleSince + Loop::IdleRelease - std::chrono::steady_clock::now());
        wait = static_cast<int>(std::clamp<long long>(left.count(), 0, wait));
    }
    if (watch.timer) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              watch.deadline - std::chrono::steady_clock::now())
                              .count();
        wait = static_cast<int>(std::clamp<long long>(left, 0, wait));
    }
    constexpr int MaxEvents = 256;
    epoll_event events[MaxEvents];
    const int n = epoll_wait(epoll_, events, MaxEvents, wait);
    int running = 0;
    for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == wake_) {
            uint64_t count;
            [[maybe_unused]] const ssize_t r = ::read(wake_, &count, sizeof count);
            continue;
        }
        int flags = 0;
        if (events[i].events & (EPOLLIN | EPOLLHUP))
            flags |= CURL_CSELECT_IN;
        if (events[i].events & EPOLLOUT)
            flags |= CURL_CSELECT_OUT;
        if (events[i].events & EPOLLERR)
            flags |= CURL_CSELECT_ERR;
        curl_multi_socket_action(multi, fd, flags, &running);
    }
    if (watch.timer && std::chrono::steady_clock::now() >= watch.deadline) {
        watch.timer = false;
        curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && loop.active.count(msg->easy_handle))
            loop.retire(msg->easy_handle, msg->data.result, false);
    }
    if (loop.releaseWhenIdle())
        ++releases_;
}

} // namespace posshell::platform::http
