#pragma once
// A small HTTP/1.1 server over libmicrohttpd: one thread per connection, requests handed whole
// (method, parsed parameters) to a handler that runs on that connection's thread.
//
// Limits keep a misbehaving client from holding the till's memory or threads: headers larger
// than the connection's memory limit are refused by the library (431), a body larger than
// MaxBody is answered 413 without being kept, a connection that sends nothing for IdleTimeout
// seconds is closed, and at most MaxConnections are served at once.

#include "net/form_encoding.h"

#include <QByteArray>
#include <QString>

#include <functional>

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

class HttpServer {
public:
    static constexpr qsizetype MaxBody = 4 * 1024 * 1024;
    static constexpr unsigned IdleTimeout = 15;           // seconds
    static constexpr unsigned MaxConnections = 1000;      // served at once
    static constexpr size_t ConnectionMemory = 64 * 1024; // request line and headers
    static constexpr unsigned Backlog = 1024;
    static constexpr int ThreadNice = 10; // connection threads' priority below the main thread

    // handler is called on connection threads, several at once; it must not throw.
    explicit HttpServer(HttpHandler handler);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on address (an IPv4 address such as "127.0.0.1" or "0.0.0.0") and port (1-65535).
    // Stops a running server first. Returns false, with *error set, when the port cannot be
    // opened (in use, no permission: ports below 1024 need CAP_NET_BIND_SERVICE).
    bool start(const QString& address, int port, QString* error = nullptr);
    // Closes the listening socket and every connection; returns when their threads have ended,
    // so the handler must not wait on the calling thread.
    void stop();
    bool running() const { return daemon_ != nullptr; }
    int port() const { return port_; }

    // Used by the library's callbacks.
    HttpReply handle(const HttpRequest& request) const { return handler_(request); }

private:
    HttpHandler handler_;
    MHD_Daemon* daemon_ = nullptr;
    int port_ = 0;
};

} // namespace posshell::net
