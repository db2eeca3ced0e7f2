/*
 * Runs a libmicrohttpd daemon on the loopback interface with its own polling thread. It answers a
 * GET for "/" with the stored page and a GET for any other path with the stored value.
 * http_peer_start copies both strings into the heap-allocated peer, binds an ephemeral port and
 * records it for http_peer_port. The peer is the handler's closure, so the daemon reads its
 * strings until http_peer_stop halts it, and only then are they freed.
 */
#include "http_peer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>

struct http_peer {
    struct MHD_Daemon* daemon;
    char* page;
    char* value;
    unsigned short port;
};

static enum MHD_Result answer(void* cls, struct MHD_Connection* connection, const char* url,
                              const char* method, const char* version, const char* upload_data,
                              size_t* upload_data_size, void** req_cls)
{
    (void)version;
    (void)upload_data;
    (void)upload_data_size;
    (void)req_cls;
    struct http_peer* peer = cls;
    /* Any method but GET is refused with MHD_NO instead of a response. */
    if (strcmp(method, "GET") != 0)
        return MHD_NO;
    const int isPage = strcmp(url, "/") == 0;
    const char* body = isPage ? peer->page : peer->value;
    struct MHD_Response* response =
        MHD_create_response_from_buffer(strlen(body), (void*)body, MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(response, "Content-Type",
                            isPage ? "text/html; charset=utf-8" : "text/plain; charset=utf-8");
    MHD_add_response_header(response, "Cache-Control", "no-store");
    /* Cross-origin isolation gives the page's clock its fine resolution. */
    MHD_add_response_header(response, "Cross-Origin-Opener-Policy", "same-origin");
    MHD_add_response_header(response, "Cross-Origin-Embedder-Policy", "require-corp");
    enum MHD_Result ret = MHD_queue_response(connection, MHD_HTTP_OK, response);
    /* Destroying the response right after queueing only drops this handler's reference, and the
       queued response lives on until it is sent. */
    MHD_destroy_response(response);
    return ret;
}

struct http_peer* http_peer_start(const char* page, const char* value)
{
    struct http_peer* peer = calloc(1, sizeof *peer);
    if (!peer)
        return NULL;
    peer->page = strdup(page);
    peer->value = strdup(value);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    /* Port 0 lets the kernel pick a free port, and the chosen one is read back below, falling back
       to 0 if the query fails. */
    addr.sin_port = 0;
    peer->daemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL, 0, NULL, NULL,
                                    &answer, peer, MHD_OPTION_SOCK_ADDR, &addr, MHD_OPTION_END);
    if (!peer->daemon) {
        http_peer_stop(peer);
        return NULL;
    }
    const union MHD_DaemonInfo* info = MHD_get_daemon_info(peer->daemon, MHD_DAEMON_INFO_BIND_PORT);
    peer->port = info ? info->port : 0;
    return peer;
}

unsigned short http_peer_port(const struct http_peer* peer)
{
    return peer->port;
}

void http_peer_stop(struct http_peer* peer)
{
    if (!peer)
        return;
    if (peer->daemon)
        MHD_stop_daemon(peer->daemon);
    free(peer->page);
    free(peer->value);
    free(peer);
}
