#pragma once
/* The fetch() peer of the round-trip benchmark: a loopback HTTP server (libmicrohttpd) that
 * serves the benchmark page at "/" and a short value at "/value". */

#ifdef __cplusplus
extern "C" {
#endif

struct http_peer;

/* Starts on 127.0.0.1 at a free port; NULL on failure. page and value are copied. */
struct http_peer* http_peer_start(const char* page, const char* value);
unsigned short http_peer_port(const struct http_peer* peer);
void http_peer_stop(struct http_peer* peer);

#ifdef __cplusplus
}
#endif
