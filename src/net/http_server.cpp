#include "net/http_server.h"

#include <QDebug>

#include <arpa/inet.h>
#include <sys/resource.h>
#include <unistd.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>

namespace posshell::net {
namespace {

// What one request has gathered between the library's calls.
struct RequestState {
    QByteArray body;
    bool tooLarge = false;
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

enum MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url,
                          const char* method, const char*, const char* uploadData,
                          size_t* uploadDataSize, void** context)
{
    auto* server = static_cast<HttpServer*>(cls);
    // Connection threads yield to the main thread: a flood of requests must not starve the
    // window, its timers or the page.
    thread_local const bool lowered = [] {
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), HttpServer::ThreadNice);
        return true;
    }();
    (void)lowered;
    auto* state = static_cast<RequestState*>(*context);
    if (!state) {
        // Headers are in: refuse a declared body that is too large before it is sent.
        const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                         MHD_HTTP_HEADER_CONTENT_LENGTH);
        if (length && std::strtoull(length, nullptr, 10) > HttpServer::MaxBody)
            return sendReply(connection, tooLarge());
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
    if (state->tooLarge)
        return sendReply(connection, tooLarge());

    HttpRequest request;
    request.method = method;
    request.path = url;
    MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, collectArgument,
                                &request.params);
    if (!state->body.isEmpty() && isFormBody(connection)) {
        for (Param& p : parseFormBody(state->body))
            request.params.push_back(std::move(p));
    }
    HttpReply reply;
    try {
        reply = server->handle(request);
    } catch (const std::exception& e) {
        qWarning().noquote() << "http: request failed:" << e.what();
        reply = {500, "text/plain; charset=utf-8", "internal error"};
    }
    return sendReply(connection, reply);
}

void onCompleted(void*, MHD_Connection*, void** context, enum MHD_RequestTerminationCode)
{
    delete static_cast<RequestState*>(*context);
    *context = nullptr;
}

} // namespace

HttpServer::HttpServer(HttpHandler handler) : handler_(std::move(handler)) {}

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

    daemon_ = MHD_start_daemon(
        MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL, 0, nullptr,
        nullptr, &onRequest, this, MHD_OPTION_SOCK_ADDR, &addr, MHD_OPTION_NOTIFY_COMPLETED,
        &onCompleted, nullptr, MHD_OPTION_CONNECTION_TIMEOUT, IdleTimeout,
        MHD_OPTION_CONNECTION_LIMIT, MaxConnections, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        ConnectionMemory, MHD_OPTION_LISTEN_BACKLOG_SIZE, Backlog, MHD_OPTION_END);
    if (!daemon_)
        return fail(QStringLiteral("cannot listen on %1:%2").arg(address).arg(port));
    port_ = port;
    return true;
}

void HttpServer::stop()
{
    if (daemon_) {
        MHD_stop_daemon(daemon_);
        daemon_ = nullptr;
    }
}

} // namespace posshell::net
