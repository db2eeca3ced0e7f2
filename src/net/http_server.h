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
// seconds is closed, and at most MaxConnections are served at once. A connection waiting for its
// asynchronous reply does not time out: the handler bounds how long it keeps it waiting.

#include "net/form_encoding.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

struct MHD_Daemon;

namespace posshell::net {

struct HttpRequest {
    QByteArray method; // as sent, e.g. "GET"
    QByteArray path;
    // The query string's fields, then those of an application/x-www-form-urlencoded body, in
    // order, percent-decoded.
    Params params;
};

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
    int port_ = 0;
};

} // namespace posshell::net
