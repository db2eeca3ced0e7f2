#pragma once
// The relay's form post and the page's file downloads, over the shell's HTTP client
// (platform/http_client.h, platform/http_async.h).

#include "net/form_encoding.h"
#include "platform/http_async.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace posshell::net {

struct PostLimits {
    long connectSeconds = 10; // to reach the target
    long totalSeconds = 30;   // for the whole exchange
    qsizetype maxReply = 16 * 1024 * 1024;
};

// The relay's forwards without a thread each: the client's worker drives every form post in
// flight and keeps the connections to the targets open between posts.
class FormPoster {
public:
    using Done = std::function<void(QByteArray reply)>;
    using Abort = platform::http::AsyncClient::Abort;

    // HttpPostForm: posts params as an application/x-www-form-urlencoded body (names and values
    // form-encoded) to url; done(reply) is called once, on the worker thread, with the reply body,
    // empty on any failure (no connection, a status other than 2xx, a time limit, a reply over
    // maxReply). Redirects are not followed. When *abort is set (abort may be null), the post
    // ends at once with an empty reply; call wakeup() after setting it.
    void post(const QString& url, const Params& params, const PostLimits& limits, Abort abort,
              Done done);
    // Makes the worker look at its posts' abort flags now.
    void wakeup() { client_.wakeup(); }

private:
    platform::http::AsyncClient client_;
};

// The client shared by every "下载". Keeps its cookies between downloads. Main thread.
class DownloadClient {
public:
    // Called when the body starts (expected total, 0 when the server gives none) and after each
    // block (bytes so far). Also called every PollInterval while waiting, with no new bytes:
    // idle() lets the window's events run.
    struct Progress {
        std::function<void(qint64 total)> begin;
        std::function<void(qint64 received)> work;
        std::function<void()> idle;
    };
    static constexpr int PollInterval = platform::http::IdlePollMs; // ms

    struct Limits {
        long stallSeconds = 60; // no byte for this long fails the download
        long totalSeconds = 0;  // the whole download; 0: no limit
    };

    // DownloadToFile: fetches url (sent in the ANSI code page) into a temporary file beside
    // path, which replaces path only when the whole body has arrived with a 2xx status. A
    // redirect, another status, a cut body, a time limit, a path that holds a link or is not a
    // regular file, or a file error gives false and leaves path as it was.
    bool downloadToFile(const QString& url, const QString& path, const Progress& progress,
                        const Limits& limits);
    // Ends the download in progress at once and every later one (the module shuts down).
    void cancel() { cancelled_ = true; }

private:
    std::atomic<bool> cancelled_{false};
    platform::http::Handle handle_; // one handle, so that cookies carry over
};

} // namespace posshell::net
