/*
 * Runs HTTP requests over libcurl on the calling thread: perform() sets a Handle's options from
 * the Request, attaches a Transfer whose callbacks pass body blocks to the caller's Events or into
 * Reply::body, drives a private multi handle step by step, and turns libcurl's result into a Reply
 * through finish(). A process-wide flag set by cancelAll() is checked before each request, on each
 * turn of the loop and by the progress callback, and cancelAll also wakes the async clients.
 * fetch() and downloadToFile() are built on perform(); the latter streams into a replacing file,
 * checks an MD5 and commits only on success.
 */
#include "platform/http_client.h"

#include "platform/http_transfer_p.h"

#include "platform/safe_file.h"
#include "platform/textcodec.h"

#include <QCryptographicHash>
#include <QUrl>

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace posshell::platform::http {

void wakeAsyncClients(); // http_async.cpp

namespace {

using detail::Transfer;

// Read by every transfer through isCancelled, set by cancelAll and cleared by allowTransfers.
std::atomic<bool> cancelledAll{false};

bool isSuccess(long status)
{
    return status >= 200 && status <= 299;
}

// libcurl's write callback: returning anything but size * count makes libcurl end the transfer
// with a write error, and finish() then tells the cause from the flags set here or from the
// status.
size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    const auto n = static_cast<qint64>(bytes);
    long status = 0;
    curl_easy_getinfo(static_cast<CURL*>(t->curl), CURLINFO_RESPONSE_CODE, &status);
    // An error page or a redirect's body is never taken for the content asked for.
    if (!isSuccess(status))
        return 0;
    // Also catches bodies whose length was not announced, which CURLOPT_MAXFILESIZE_LARGE cannot
    // stop up front. Example: maxBody 1000, received 900, a block of 200 gives 1100 > 1000, so
    // tooLarge.
    if (t->maxBody > 0 && t->received + n > t->maxBody) {
        t->tooLarge = true;
        return 0;
    }
    // begin fires once, on the first accepted block; libcurl reports -1 for an unknown length,
    // passed on as 0.
    if (!t->begun) {
        t->begun = true;
        curl_off_t total = -1;
        curl_easy_getinfo(static_cast<CURL*>(t->curl), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        if (t->events->begin)
            t->events->begin(total < 0 ? 0 : total);
    }
    if (t->events->body) {
        if (!t->events->body(data, n)) {
            t->refused = true;
            return 0;
        }
    } else {
        // In perform the sink is Reply::body.
        t->sink->append(data, n);
    }
    t->received += n;
    if (t->events->progress)
        t->events->progress(t->received);
    return size * count;
}

// Also called while no data flows, since attach turns progress on; a nonzero return ends the
// transfer with CURLE_ABORTED_BY_CALLBACK, which finish() reads as cancelled.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return detail::isCancelled(*static_cast<Transfer*>(user)->events) ? 1 : 0;
}

struct MultiCleanup {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// Keeps the easy handle in the multi handle for one transfer; removed before either goes.
struct Attached {
    CURLM* multi;
    CURL* easy;
    ~Attached() { curl_multi_remove_handle(multi, easy); }
};

} // namespace

namespace detail {

bool isCancelled(const Events& events)
{
    return cancelledAll.load() || (events.cancel && events.cancel->load());
}

// libcurl keeps &t, so t must stay alive until the transfer has ended; sink is used only when
// events.body is empty.
void attach(Handle& handle, Transfer& t, const Events& events, QByteArray* sink, qint64 maxBody)
{
    auto* c = static_cast<CURL*>(handle.get());
    t.curl = c;
    t.events = &events;
    t.sink = sink;
    t.maxBody = maxBody;
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
}

// The order of the checks picks the message: cancel first, then the size cap, a refused block, the
// HTTP status, libcurl's error. A 404 under CURLOPT_FAILONERROR also yields a libcurl error, but
// reads "HTTP status 404" since the status is checked first.
void finish(Reply& reply, Transfer& t, int curlCode, bool cancelled)
{
    const auto result = static_cast<CURLcode>(curlCode);
    curl_easy_getinfo(static_cast<CURL*>(t.curl), CURLINFO_RESPONSE_CODE, &reply.status);
    reply.cancelled = cancelled || result == CURLE_ABORTED_BY_CALLBACK;
    if (reply.cancelled)
        reply.error = QStringLiteral("cancelled");
    else if (t.tooLarge || result == CURLE_FILESIZE_EXCEEDED)
        reply.error = QStringLiteral("the reply is larger than %1 bytes").arg(t.maxBody);
    else if (t.refused)
        reply.error = QStringLiteral("the reply could not be stored");
    else if (reply.status != 0 && !isSuccess(reply.status))
        reply.error = QStringLiteral("HTTP status %1").arg(reply.status);
    else if (result != CURLE_OK)
        reply.error = QString::fromUtf8(curl_easy_strerror(result));
    // CURLE_OK alone is not enough: a transfer that got no status (0) fails with "no answer". A
    // failed reply never keeps a partial body.
    reply.ok = reply.error.isEmpty() && isSuccess(reply.status);
    if (!reply.ok) {
        if (reply.error.isEmpty())
            reply.error = QStringLiteral("no answer");
        reply.body.clear();
    } else if (!t.begun && t.events->begin) {
        t.events->begin(0);
    }
}

} // namespace detail

void initialize()
{
    static std::once_flag once;
    // call_once runs curl_global_init a single time even when several threads get here first
    // together.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void cancelAll()
{
    // The flag is set before the wake-up so that woken workers already see it.
    cancelledAll = true;
    wakeAsyncClients();
}

void allowTransfers()
{
    cancelledAll = false;
}

bool transfersCancelled()
{
    return cancelledAll.load();
}

// Example: "a b" becomes "a%20b" and DEL becomes "%7F"; '%' (0x25) is copied as is, so escapes
// already in the address pass through unchanged.
QByteArray ansiAddress(const QString& address)
{
    QByteArray out;
    out.reserve(address.size());
    const auto hex = [&out](unsigned char b) {
        static const char digits[] = "0123456789ABCDEF";
        out += '%';
        out += digits[b >> 4];
        out += digits[b & 15];
    };
    for (qsizetype i = 0; i < address.size(); ++i) {
        const char16_t c = address[i].unicode();
        if (c > 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else if (c <= 0x7F) {
            hex(static_cast<unsigned char>(c));
        } else {
            // One character at a time, so that a character GBK lacks ("?") stays inside its
            // escape and never becomes the query's separator.
            const qsizetype len = address[i].isHighSurrogate() && i + 1 < address.size() ? 2 : 1;
            for (const char b : toGbk(address.mid(i, len)))
                hex(static_cast<unsigned char>(b));
            i += len - 1;
        }
    }
    return out;
}

QString addressForLog(const QString& url)
{
    return QUrl(url)
        .adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toString();
}

Handle::Handle()
{
    initialize();
    curl_ = curl_easy_init();
}

Handle::~Handle()
{
    release();
}

// The moved-from handle keeps null pointers, so its destructor frees nothing.
Handle::Handle(Handle&& other) noexcept
    : curl_(other.curl_), headers_(other.headers_), url_(std::move(other.url_)),
      body_(std::move(other.body_)), userAgent_(std::move(other.userAgent_)),
      cookieEngine_(other.cookieEngine_)
{
    other.curl_ = nullptr;
    other.headers_ = nullptr;
}

// release() frees this handle's own easy handle and list first, so the swaps leave other holding
// nulls.
Handle& Handle::operator=(Handle&& other) noexcept
{
    if (this != &other) {
        release();
        std::swap(curl_, other.curl_);
        std::swap(headers_, other.headers_);
        url_ = std::move(other.url_);
        body_ = std::move(other.body_);
        userAgent_ = std::move(other.userAgent_);
        std::swap(cookieEngine_, other.cookieEngine_);
    }
    return *this;
}

void Handle::release()
{
    if (curl_)
        curl_easy_cleanup(static_cast<CURL*>(curl_));
    curl_slist_free_all(static_cast<curl_slist*>(headers_));
    curl_ = nullptr;
    headers_ = nullptr;
}

void Handle::prepare(const Request& r)
{
    auto* c = static_cast<CURL*>(curl_);
    if (!c)
        return;
    // Cookies and live connections survive the reset; options do not.
    curl_easy_reset(c);
    curl_slist_free_all(static_cast<curl_slist*>(headers_));
    curl_slist* headers = nullptr;
    bool ownAccept = false;
    // The match ignores case: "ACCEPT: text/xml" replaces the default Accept line.
    for (const QByteArray& h : r.headers) {
        ownAccept = ownAccept || h.toLower().startsWith("accept:");
        headers = curl_slist_append(headers, h.constData());
    }
    if (!ownAccept)
        headers = curl_slist_append(headers, AcceptHeader);
    headers_ = headers;
    // CURLOPT_POSTFIELDS and CURLOPT_HTTPHEADER keep only pointers, so the body and header list
    // live in the handle until the next prepare or release.
    url_ = r.url;
    body_ = r.body;
    curl_easy_setopt(c, CURLOPT_URL, url_.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    userAgent_ = r.userAgent;
    if (!userAgent_.isEmpty())
        curl_easy_setopt(c, CURLOPT_USERAGENT, userAgent_.constData());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    // Cookies accepted and kept in the handle; the jar and the engine outlive the reset. The
    // engine is started once, with a cookie that has already expired: CURLOPT_COOKIEFILE would
    // start it too, but it builds a list of file names that libcurl 7.88's reset drops without
    // freeing, one per handle and, set per request, one per request.
    if (!cookieEngine_) {
        curl_easy_setopt(c, CURLOPT_COOKIELIST, "Set-Cookie: posshell=; Max-Age=0");
        cookieEngine_ = true;
    }
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, r.followRedirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // An empty proxy string makes libcurl ignore the proxy environment variables as well.
    if (!r.environmentProxy)
        curl_easy_setopt(c, CURLOPT_PROXY, "");
    // No signals for timeouts, since requests also run on worker threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, r.limits.connectSeconds);
    if (r.limits.totalSeconds > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT, r.limits.totalSeconds);
    // Under one byte per second for stallSeconds seconds ends the transfer.
    if (r.limits.stallSeconds > 0) {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, r.limits.stallSeconds);
    }
    if (r.limits.maxBody > 0) // an announced length over the cap fails before the body
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r.limits.maxBody));
    if (r.post) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body_.constData());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
}

Reply perform(Handle& handle, const Request& request, const Events& events)
{
    Reply reply;
    if (!handle.isValid() || request.url.isEmpty()) {
        reply.error = QStringLiteral("no usable address");
        return reply;
    }
    if (detail::isCancelled(events)) {
        reply.cancelled = true;
        reply.error = QStringLiteral("cancelled");
        return reply;
    }
    handle.prepare(request);
    auto* c = static_cast<CURL*>(handle.get());
    // The Transfer lives on this stack frame and the loop below ends before it goes, so libcurl's
    // pointer to it stays valid.
    Transfer t;
    detail::attach(handle, t, events, &reply.body, request.limits.maxBody);

    // Driven step by step on this thread so that a cancel or the caller's events get a turn
    // while the server is slow.
    CURLcode result = CURLE_FAILED_INIT;
    bool cancelled = false;
    {
        std::unique_ptr<CURLM, MultiCleanup> multi(curl_multi_init());
        if (!multi) {
            reply.error = QStringLiteral("no HTTP client");
            return reply;
        }
        curl_multi_add_handle(multi.get(), c);
        const Attached attached{multi.get(), c};
        const int wait = events.idle ? IdlePollMs : CancelPollMs;
        // Each turn: let libcurl act, collect the finished result, stop when done or cancelled,
        // then wait up to wait ms for socket activity. On a multi error, result stays
        // CURLE_FAILED_INIT and finish() reports libcurl's text for it.
        for (int running = 1; running;) {
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
                break;
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued))
                if (msg->msg == CURLMSG_DONE)
                    result = msg->data.result;
            if (!running)
                break;
            if (detail::isCancelled(events)) {
                cancelled = true;
                break;
            }
            curl_multi_poll(multi.get(), nullptr, 0, wait, nullptr);
            // Called after every wait, so at least every IdlePollMs and sooner when sockets are
            // busy.
            if (events.idle)
                events.idle();
        }
    }
    // Runs after the block closes, so the easy handle has left the multi handle (Attached) before
    // the multi handle is cleaned up.
    detail::finish(reply, t, result, cancelled);
    return reply;
}

// A fresh handle per call: no cookies or connections carry over between fetches.
Reply fetch(const Request& request, const std::atomic<bool>* cancel)
{
    Handle handle;
    Events events;
    events.cancel = cancel;
    return perform(handle, request, events);
}

Reply downloadToFile(Handle& handle, const Request& request, const FileTarget& target,
                     Events events)
{
    ReplacingFile file(target.path);
    if (!file.open(target.makeFolders)) {
        Reply reply;
        reply.error = file.errorString();
        return reply;
    }
    QCryptographicHash md5(QCryptographicHash::Md5);
    // Replaces any body callback the caller gave; the digest covers exactly the blocks written,
    // and a failed write refuses the block, ending the transfer.
    events.body = [&](const char* data, qint64 size) {
        md5.addData(QByteArrayView(data, size));
        return file.write(data, size);
    };
    Reply reply = perform(handle, request, events);
    if (!reply.ok)
        return reply;
    const QByteArray digest = md5.result().toHex().toUpper();
    // The expected digest is trimmed and upper-cased to match the upper-case hex computed above,
    // so any case and surrounding spaces are accepted.
    if (!target.expectedMd5.isEmpty() &&
        digest != target.expectedMd5.trimmed().toUpper().toLatin1()) {
        reply.ok = false;
        reply.error = QStringLiteral("the file's digest %1 is not the one asked for")
                          .arg(QString::fromLatin1(digest));
        return reply;
    }
    // Committed only after the transfer succeeded and the digest matched.
    if (!file.commit()) {
        reply.ok = false;
        reply.error = file.errorString();
    }
    return reply;
}

} // namespace posshell::platform::http
