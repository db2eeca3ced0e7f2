#pragma once
// The HTTP client side over libcurl: the relay's form post and the page's file downloads.

#include "net/form_encoding.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace posshell::net {

// Calls curl_global_init once; every user of libcurl calls it first.
void initCurl();

struct PostLimits {
    long connectSeconds = 10; // to reach the target
    long totalSeconds = 30;   // for the whole exchange
    qsizetype maxReply = 16 * 1024 * 1024;
};

// The relay's forwards without a thread each: one worker thread drives every form post in flight
// over libcurl's multi interface, woken by socket events, and keeps the connections to the
// targets open between posts. Lock: queueLock_ guards queue_ and quit_ (the submissions the
// worker has not taken yet) and the start of worker_.
class FormPoster {
public:
    using Done = std::function<void(QByteArray reply)>;
    using Abort = std::shared_ptr<const std::atomic<bool>>;
    static constexpr long KeptConnections = 1024; // idle connections to targets kept open

    FormPoster();
    // Ends the posts in flight (done gets an empty reply) and joins the worker.
    ~FormPoster();
    FormPoster(const FormPoster&) = delete;
    FormPoster& operator=(const FormPoster&) = delete;

    // HttpPostForm: posts params as an application/x-www-form-urlencoded body (names and values
    // form-encoded) to url; done(reply) is called once, on the worker thread, with the reply body,
    // empty on any failure (no connection, a status other than 2xx, a time limit, a reply over
    // maxReply). Redirects are not followed. When *abort is set (abort may be null), the post
    // ends at once with an empty reply; call wakeup() after setting it.
    void post(const QString& url, const Params& params, const PostLimits& limits, Abort abort,
              Done done);
    // Makes the worker look at its posts' abort flags now.
    void wakeup();

private:
    struct Transfer;
    void work();

    std::mutex queueLock_;
    std::vector<std::unique_ptr<Transfer>> queue_;
    bool quit_ = false;
    void* multi_;        // CURLM*
    int wake_ = -1;      // eventfd: new submissions, an abort, quitting
    int epoll_ = -1;     // the worker's wait: wake_ and every socket libcurl watches
    bool ready_ = false; // multi_, wake_ and epoll_ were made
    std::thread worker_;
};

// IdHTTP1: the client shared by every "下载". Keeps its cookies between downloads. Main thread.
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
    static constexpr int PollInterval = 10; // ms

    DownloadClient();
    ~DownloadClient();
    DownloadClient(const DownloadClient&) = delete;
    DownloadClient& operator=(const DownloadClient&) = delete;

    // DownloadToFile: fetches url and writes the body to a temporary file beside path, which
    // replaces path only when the whole body has arrived with a 2xx status. A redirect, another
    // status, a cut body, a transfer stalled for stallSeconds, or a file error gives false and
    // leaves path as it was.
    bool downloadToFile(const QString& url, const QString& path, const Progress& progress,
                        long stallSeconds);

private:
    void* curl_; // CURL*, one handle so that cookies carry over
};

} // namespace posshell::net
