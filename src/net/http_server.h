#pragma once
// A small HTTP/1.1 server over libmicrohttpd, requests handed whole (method, parsed parameters)
// to a handler. Two ways of serving:
// - blocking: one thread per connection; the handler runs on that thread and returns the reply.
// - asynchronous: one event thread serves every connection; the handler only starts the work
//   and returns, and the reply is given later, from any thread, through an HttpResponder. The
//   connection waits suspended meanwhile, holding no thread.
//
// Limits keep a misbehaving client from holding the till's memory or threads: headers larger
// than the connection's memory limit are refused by the library (431), a body larger than
// MaxBody is answered 413 without being kept, a connection that sends nothing for IdleTimeout
// seconds is closed, one whose request has not arrived whole within RequestDeadline is closed
// however steadily it trickles, and at most MaxConnections are served at once. A connection
// waiting for its asynchronous reply does not time out: the handler bounds how long it keeps it
// waiting.
//
// Only requests for this machine are served: a Host that is not a loopback name or address (or
// the listen address) is answered 403 before the handler sees it, so a web page whose name is
// made to resolve to 127.0.0.1 cannot read the servers' replies (DNS rebinding).

#include "net/form_encoding.h"
#include "net/request_deadline.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

struct MHD_Daemon;

namespace posshell::net {

struct HttpRequest {
    QByteArray method; // as sent, e.g. "GET"
    QByteArray path;
    // The request's fields in order, percent-decoded: for a POST those of its
    // application/x-www-form-urlencoded body only (its query string does not count; another
    // kind of body gives none), for every other method those of its query string.
    Params params;
    // The headers as sent; look them up with findParam (names in any case).
    Params headers;
};

// True when host (a Host header's value, with or without its port) names this machine: the
// name localhost, a loopback address, or listenAddress itself; when listening on every address
// (0.0.0.0), any IPv4 address too, since an address cannot be made to point elsewhere by a name
// server the way a name can.
bool hostAllowed(const QByteArray& host, const QString& listenAddress);

struct HttpReply {
    int status = 200;
    QByteArray contentType = "text/html";
    QByteArray body;
};

using HttpHandler = std::function<HttpReply(const HttpRequest&)>;

namespace detail {
struct Exchange;
}

// Gives one asynchronous request its reply. Copyable, callable from any thread; the first call
// sends the reply, later calls do nothing, and so does a call after the server has stopped (or
// been destroyed): the state it refers to is shared, never the server itself.
class HttpResponder {
public:
    explicit HttpResponder(std::shared_ptr<detail::Exchange> exchange)
        : exchange_(std::move(exchange))
    {}
    void operator()(HttpReply reply) const;

private:
    std::shared_ptr<detail::Exchange> exchange_;
};

using AsyncHttpHandler = std::function<void(const HttpRequest&, HttpResponder)>;

class HttpServer {
public:
    static constexpr qsizetype MaxBody = 4 * 1024 * 1024;
    static constexpr unsigned IdleTimeout = 15;           // seconds
    static constexpr unsigned MaxConnections = 1000;      // served at once
    static constexpr size_t ConnectionMemory = 64 * 1024; // request line and headers
    static constexpr unsigned Backlog = 1024;
    static constexpr int ThreadNice = 10; // connection threads' priority below the main thread
    // From a connection's start (or its previous reply) until its whole request is in.
    static constexpr std::chrono::milliseconds RequestDeadline{10000};

    // Blocking: handler is called on connection threads, several at once; it must not throw.
    explicit HttpServer(HttpHandler handler);
    // Asynchronous: handler is called on the server's one event thread and must return at once;
    // it must not throw. A request whose responder is never called waits until stop().
    explicit HttpServer(AsyncHttpHandler handler);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on address (an IPv4 address such as "127.0.0.1" or "0.0.0.0") and port (1-65535).
    // Stops a running server first. Returns false, with *error set, when the port cannot be
    // opened (in use, no permission: ports below 1024 need CAP_NET_BIND_SERVICE).
    bool start(const QString& address, int port, QString* error = nullptr);
    // Closes the listening socket and every connection; returns when the server's threads have
    // ended, so a blocking handler must not wait on the calling thread. Connections waiting for
    // an asynchronous reply are closed without one; their responders do nothing from then on.
    void stop();
    bool running() const { return daemon_ != nullptr; }
    int port() const { return port_; }
    const QString& listenAddress() const { return address_; }
    // Takes effect at the next start(); RequestDeadline unless set.
    void setRequestDeadline(std::chrono::milliseconds limit) { requestDeadline_ = limit; }
    // Connections closed since the last start because their request did not arrive in time.
    unsigned lateRequests() const { return deadlines_.shutCount(); }
    RequestDeadlines& deadlines() { return deadlines_; }

    // Used by the library's callbacks.
    bool asynchronous() const { return !handler_; }
    HttpReply handle(const HttpRequest& request) const { return handler_(request); }
    void handleAsync(const HttpRequest& request, HttpResponder respond) const
    {
        asyncHandler_(request, std::move(respond));
    }
    struct Run;
    const std::shared_ptr<Run>& run() const { return run_; }

private:
    HttpHandler handler_;
    AsyncHttpHandler asyncHandler_;
    MHD_Daemon* daemon_ = nullptr;
    // The state shared with this start's responders (asynchronous mode).
    std::shared_ptr<Run> run_;
    RequestDeadlines deadlines_;
    std::chrono::milliseconds requestDeadline_ = RequestDeadline;
    QString address_;
    int port_ = 0;
};

} // namespace posshell::net
