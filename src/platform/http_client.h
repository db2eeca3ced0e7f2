#pragma once
// The shell's one HTTP client, over libcurl: template downloads and the market's, the page's
// "下载", the designer's upload, the DevTools token check (here, on the calling thread) and the
// relay's forwards (http_async.h, on a worker). One global initialisation, handles that free
// themselves, the same options and the same face to every server (the user agent and Accept of
// the Windows tills' client), bodies capped, redirects only where asked for.
//
// Shutdown: cancelAll() ends every transfer in flight at once (as a failure) and refuses new
// ones, so quitting never waits for a slow server.

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>

namespace posshell::platform::http {

// Sent with every request: the template servers and firewalls in front of relay targets know
// the tills' client by them.
inline constexpr const char* UserAgent = "Mozilla/3.0 (compatible; Indy Library)";
inline constexpr const char* AcceptHeader = "Accept: text/html, */*";

// An address as the Windows tills sent it, in the ANSI code page: ASCII stays as written
// (percent escapes included), every other character becomes its GBK bytes, percent-encoded
// (upper-case hex); spaces and control characters are percent-encoded too.
QByteArray ansiAddress(const QString& address);

// The address without its query, fragment and user info, for messages and logs (queries carry
// keys).
QString addressForLog(const QString& url);

struct Limits {
    long connectSeconds = 10; // to establish the connection
    long stallSeconds = 0;    // no byte at all for this long ends the transfer; 0: no limit
    long totalSeconds = 0;    // the whole transfer; 0: no limit
    qint64 maxBody = 0;       // a longer reply body is a failure; 0: no limit
};

struct Request {
    QByteArray url; // encoded; see ansiAddress
    bool post = false;
    QByteArray body;           // the POST body
    QList<QByteArray> headers; // extra "Name: value" lines; an "Accept:" here replaces the default
    Limits limits;
    QByteArray userAgent = UserAgent; // empty: no User-Agent header
    bool followRedirects = false;     // otherwise a 3xx answer is a failure
    bool environmentProxy = false;    // otherwise no proxy
};

struct Reply {
    bool ok = false; // a whole answer with a 2xx status
    long status = 0; // the HTTP status, 0 when none arrived
    QByteArray body; // collected when no body sink was given
    QString error;   // for the log; never holds the address's query
    bool cancelled = false;
};

// What a transfer tells its caller, on the calling thread.
struct Events {
    // Each block of the body; false ends the transfer as a failure. Empty: the body is
    // collected into Reply::body.
    std::function<bool(const char* data, qint64 size)> body;
    // When the body starts: the announced length, 0 when the server gave none.
    std::function<void(qint64 total)> begin;
    // After each block: bytes so far.
    std::function<void(qint64 received)> progress;
    // Called every IdlePollMs while waiting (a turn of the caller's event loop).
    std::function<void()> idle;
    // Set from any thread: the transfer ends at once as a failure.
    const std::atomic<bool>* cancel = nullptr;
};
constexpr int IdlePollMs = 10;
constexpr int CancelPollMs = 100; // how soon a transfer without idle sees a cancel

// Calls curl_global_init once for the process; every user of libcurl goes through here.
void initialize();

// Ends every transfer in flight (within CancelPollMs) and makes later ones fail at once. Any
// thread; for the shutdown of the process.
void cancelAll();
// Undoes cancelAll (tests that shut a module down and go on).
void allowTransfers();
bool transfersCancelled();

// One libcurl easy handle. Keeps cookies and connections from one request to the next; every
// other option is set anew by each request. Move-only; one thread at a time.
class Handle {
public:
    Handle();
    ~Handle();
    Handle(Handle&& other) noexcept;
    Handle& operator=(Handle&& other) noexcept;
    bool isValid() const { return curl_ != nullptr; }
    void* get() const { return curl_; } // CURL*
    // Sets the shell's options and the request's; the handle keeps copies of what it needs.
    void prepare(const Request& request);

private:
    void release();
    void* curl_ = nullptr;    // CURL*
    void* headers_ = nullptr; // curl_slist*
    QByteArray url_;
    QByteArray body_;
    QByteArray userAgent_;
    bool cookieEngine_ = false; // the cookie engine was asked for once already
};

// Runs one request on the calling thread.
Reply perform(Handle& handle, const Request& request, const Events& events = {});
// The same on a handle of its own.
Reply fetch(const Request& request, const std::atomic<bool>* cancel = nullptr);

struct FileTarget {
    QString path;
    bool makeFolders = false;
    // MD5 (hex, any case) the body must have; empty: not checked. A mismatch is a failure.
    QString expectedMd5;
};

// Fetches the request's body into target.path: written beside it (safe_file.h) and put in its
// place only when the whole body arrived with a 2xx status (and the digest matches); otherwise
// the file is as it was. events.body is not used.
Reply downloadToFile(Handle& handle, const Request& request, const FileTarget& target,
                     Events events = {});

} // namespace posshell::platform::http
