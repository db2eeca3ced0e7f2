#pragma once
// Inside the HTTP client: one transfer's state for libcurl's callbacks, shared by the blocking
// client and the worker of http_async.h.

#include "platform/http_client.h"

namespace posshell::platform::http::detail {

struct Transfer {
    void* curl = nullptr; // CURL*
    const Events* events = nullptr;
    QByteArray* sink = nullptr; // when events->body is empty
    qint64 maxBody = 0;
    qint64 received = 0;
    bool begun = false;
    bool tooLarge = false;
    bool refused = false; // the consumer refused a block
};

// Points the handle's body and progress callbacks at t.
void attach(Handle& handle, Transfer& t, const Events& events, QByteArray* sink, qint64 maxBody);
// The reply of an ended transfer: libcurl's result code, and whether it was cancelled.
void finish(Reply& reply, Transfer& t, int curlCode, bool cancelled);

bool isCancelled(const Events& events);

} // namespace posshell::platform::http::detail
