#include "net/http_server.h"

#include <QDebug>

#include <arpa/inet.h>
#include <sys/resource.h>
#include <unistd.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace posshell::net {

// One start of an asynchronous server, shared with its responders. Lock: lock guards stopped,
// suspended and every Exchange of this start.
struct HttpServer::Run {
    std::mutex lock;
    bool stopped = false;
    std::unordered_set<detail::Exchange*> suspended; // waiting for their reply
};

namespace detail {

// One asynchronous request from its handler call to its reply (fields under run->lock).
struct Exchange {
    std::shared_ptr<HttpServer::Run> run;
    MHD_Connection* connection = nullptr; // null once the library is done with the connection
    bool suspended = false;
    bool answered = false;
    HttpReply reply;
};

} // namespace detail

void HttpResponder::operator()(HttpReply reply) const
{
    detail::Exchange& x = *exchange_;
    std::lock_guard lock(x.run->lock);
    if (x.answered || x.run->stopped || !x.connection)
        return;
    x.answered = true;
    x.reply = std::move(reply);
    if (x.suspended) {
        x.suspended = false;
        x.run->suspended.erase(&x);
        MHD_resume_connection(x.connection);
    }
}

namespace {

// What one request has gathered between the library's calls.
struct RequestState {
    QByteArray body;
    bool tooLarge = false;
    std::shared_ptr<detail::Exchange> exchange; // asynchronous mode, once handed over
};

enum MHD_Result collectArgument(void* cls, enum MHD_ValueKind, const char* key, size_t keySize,
                                const char* value, size_t valueSize)
{
    auto* params = static_cast<Params*>(cls);
    params->emplace_back(QByteArray(key, static_cast<qsizetype>(keySize)),
                         value ? QByteArray(value, static_cast<qsizetype>(valueSize))
                               : QByteArray());
    return MHD_YES;
}

enum MHD_Result sendReply(MHD_Connection* connection, const HttpReply& reply)
{
    MHD_Response* response = MHD_create_response_from_buffer(
        static_cast<size_t>(reply.body.size()), const_cast<char*>(reply.body.constData()),
        MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType.constData());
    const enum MHD_Result result =
        MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
    MHD_destroy_response(response);
    return result;
}

HttpReply tooLarge()
{
    return {413, "text/plain; charset=utf-8", "request body too large"};
}

bool isFormBody(MHD_Connection* connection)
{
    const char* type =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
    if (!type)
        return false;
    return strncasecmp(type, MHD_HTTP_POST_ENCODING_FORM_URLENCODED,
                       strlen(MHD_HTTP_POST_ENCODING_FORM_URLENCODED)) == 0;
}

HttpReply internalError()
{
    return {500, "text/plain; charset=utf-8", "internal error"};
}

HttpReply foreignHost()
{
    return {403, "text/plain; charset=utf-8", "this server answers only requests for this machine"};
}

RequestDeadlines::Connection* deadlineOf(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<RequestDeadlines::Connection*>(info->socket_context) : nullptr;
}

void onConnection(void* cls, MHD_Connection* connection, void** socketContext,
                  enum MHD_ConnectionNotificationCode code)
{
    auto* deadlines = static_cast<RequestDeadlines*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        *socketContext = info ? deadlines->opened(info->connect_fd) : nullptr;
    } else {
        deadlines->closed(static_cast<RequestDeadlines::Connection*>(*socketContext));
        *socketContext = nullptr;
    }
}

// The request as the handler sees it: POST fields from a form body only, other methods' from
// the query string.
HttpRequest requestOf(MHD_Connection* connection, const char* url, const char* method,
                      const QByteArray& body)
{
    HttpRequest request;
    request.method = method;
    request.path = url;
    MHD_get_connection_values_n(connection, MHD_HEADER_KIND, collectArgument, &request.headers);
    if (request.method.compare("POST", Qt::CaseInsensitive) != 0)
        MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, collectArgument,
                                    &request.params);
    else if (!body.isEmpty() && isFormBody(connection))
        request.params = parseFormBody(body);
    return request;
}

// Starts an asynchronous request. The reply may come before the handler returns (then it is sent
// at once) or later from another thread (then the connection waits suspended until it does).
enum MHD_Result handOver(const HttpServer* server, MHD_Connection* connection, RequestState& state,
                         const HttpRequest& request)
{
    auto exchange = std::make_shared<detail::Exchange>();
    exchange->run = server->run();
    exchange->connection = connection;
    state.exchange = exchange;
    try {
        server->handleAsync(request, HttpResponder(exchange));
    } catch (const std::exception& e) {
        qWarning().noquote() << "http: request failed:" << e.what();
        HttpResponder{exchange}(internalError());
    }
    HttpReply reply;
    {
        std::lock_guard lock(exchange->run->lock);
        if (exchange->run->stopped)
            return MHD_NO;
        if (!exchange->answered) {
            MHD_suspend_connection(connection);
            exchange->suspended = true;
            exchange->run->suspended.insert(exchange.get());
            return MHD_YES;
        }
        reply = std::move(exchange->reply);
    }
    return sendReply(connection, reply);
}

enum MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url,
                          const char* method, const char*, const char* uploadData,
                          size_t* uploadDataSize, void** context)
{
    auto* server = static_cast<HttpServer*>(cls);
    // Connection threads yield to the main thread: a flood of requests must not starve the
    // window, its timers or the page. The one event thread of an asynchronous server is a
    // single competitor only and keeps the normal priority.
    thread_local const bool lowered = [server] {
        if (!server->asynchronous())
            setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), HttpServer::ThreadNice);
        return true;
    }();
    (void)lowered;
    auto* state = static_cast<RequestState*>(*context);
    if (!state) {
        // Headers are in: refuse a foreign Host, and a declared body that is too large, before
        // a body is read.
        const char* host =
            MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
        if (!hostAllowed(host ? QByteArray(host) : QByteArray(), server->listenAddress())) {
            server->deadlines().arrived(deadlineOf(connection));
            return sendReply(connection, foreignHost());
        }
        const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                         MHD_HTTP_HEADER_CONTENT_LENGTH);
        if (length && std::strtoull(length, nullptr, 10) > HttpServer::MaxBody) {
            server->deadlines().arrived(deadlineOf(connection));
            return sendReply(connection, tooLarge());
        }
        *context = new RequestState;
        return MHD_YES;
    }
    if (*uploadDataSize != 0) {
        if (!state->tooLarge &&
            state->body.size() + static_cast<qsizetype>(*uploadDataSize) <= HttpServer::MaxBody)
            state->body.append(uploadData, static_cast<qsizetype>(*uploadDataSize));
        else {
            state->tooLarge = true;
            state->body = QByteArray();
        }
        *uploadDataSize = 0;
        return MHD_YES;
    }
    server->deadlines().arrived(deadlineOf(connection));
    if (state->tooLarge)
        return sendReply(connection, tooLarge());
    if (state->exchange) {
        // Resumed: by the responder with the reply, or by stop() without one.
        detail::Exchange& x = *state->exchange;
        HttpReply reply;
        {
            std::lock_guard lock(x.run->lock);
            if (!x.answered || x.run->stopped)
                return MHD_NO;
            reply = std::move(x.reply);
        }
        return sendReply(connection, reply);
    }

    const HttpRequest request = requestOf(connection, url, method, state->body);
    if (server->asynchronous())
        return handOver(server, connection, *state, request);
    HttpReply reply;
    try {
        reply = server->handle(request);
    } catch (const std::exception& e) {
        qWarning().noquote() << "http: request failed:" << e.what();
        reply = internalError();
    }
    return sendReply(connection, reply);
}

void onCompleted(void* cls, MHD_Connection* connection, void** context,
                 enum MHD_RequestTerminationCode)
{
    // A kept-open connection's next request gets its own deadline.
    static_cast<HttpServer*>(cls)->deadlines().nextRequest(
        deadlineOf(connection), std::chrono::seconds(HttpServer::IdleTimeout));
    auto* state = static_cast<RequestState*>(*context);
    if (state && state->exchange) {
        detail::Exchange& x = *state->exchange;
        std::lock_guard lock(x.run->lock);
        x.connection = nullptr;
        if (x.suspended) {
            x.suspended = false;
            x.run->suspended.erase(&x);
        }
    }
    delete state;
    *context = nullptr;
}

} // namespace

bool hostAllowed(const QByteArray& hostHeader, const QString& listenAddress)
{
    QByteArray host = hostHeader.trimmed().toLower();
    if (host.startsWith('[')) {
        const qsizetype end = host.indexOf(']');
        if (end < 0)
            return false;
        host = host.mid(1, end - 1);
    } else if (host.count(':') == 1) {
        host = host.left(host.indexOf(':'));
    }
    if (host.endsWith('.'))
        host.chop(1);
    if (host == "localhost")
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.constData(), &v4) == 1) {
        const QByteArray listen = listenAddress.trimmed().toLatin1();
        return (ntohl(v4.s_addr) >> 24) == 127 || listen == "0.0.0.0" || host == listen;
    }
    in6_addr v6{};
    return inet_pton(AF_INET6, host.constData(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

HttpServer::HttpServer(HttpHandler handler) : handler_(std::move(handler)) {}

HttpServer::HttpServer(AsyncHttpHandler handler) : asyncHandler_(std::move(handler)) {}

HttpServer::~HttpServer()
{
    stop();
}

bool HttpServer::start(const QString& address, int port, QString* error)
{
    stop();
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (port < 1 || port > 65535)
        return fail(QStringLiteral("port %1 is not between 1 and 65535").arg(port));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.toLatin1().constData(), &addr.sin_addr) != 1)
        return fail(QStringLiteral("listen address %1 is not an IPv4 address").arg(address));

    // Asynchronous: one epoll thread, connections suspended while their reply is made.
    const unsigned flags =
        asynchronous()
            ? MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME
            : MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL;
    if (asynchronous())
        run_ = std::make_shared<Run>();
    address_ = address;
    deadlines_.start(requestDeadline_);
    daemon_ = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &onRequest, this, MHD_OPTION_SOCK_ADDR, &addr,
        MHD_OPTION_NOTIFY_COMPLETED, &onCompleted, this, MHD_OPTION_NOTIFY_CONNECTION,
        &onConnection, &deadlines_, MHD_OPTION_CONNECTION_TIMEOUT, IdleTimeout,
        MHD_OPTION_CONNECTION_LIMIT, MaxConnections, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        ConnectionMemory, MHD_OPTION_LISTEN_BACKLOG_SIZE, Backlog, MHD_OPTION_END);
    if (!daemon_) {
        run_.reset();
        deadlines_.stop();
        return fail(QStringLiteral("cannot listen on %1:%2").arg(address).arg(port));
    }
    port_ = port;
    return true;
}

void HttpServer::stop()
{
    if (!daemon_)
        return;
    if (run_) {
        // The library must not be stopped with suspended connections: they are resumed first,
        // without a reply, and closed; their responders find the run stopped.
        std::lock_guard lock(run_->lock);
        run_->stopped = true;
        for (detail::Exchange* x : run_->suspended) {
            x->suspended = false;
            MHD_resume_connection(x->connection);
        }
        run_->suspended.clear();
    }
    // A reply that its handler has just finished (a command server request released by the
    // shutdown itself) is still on its way out: stopping now would cut it. Connections get a
    // short, bounded moment to end; kept-open idle ones are closed after it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < deadline) {
        const MHD_DaemonInfo* info =
            MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_CURRENT_CONNECTIONS);
        if (!info || info->num_connections == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    run_.reset();
    deadlines_.stop();
}

} // namespace posshell::net
