/*
 * Fetches one URL into a file with libcurl. downloadToFile accepts only http or https addresses
 * and makes a fresh easy handle for each call. The body streams through onBody into a QSaveFile at
 * the target, and onProgress passes progress to the caller's callback and aborts when the cancel
 * flag is set. The save file is committed only when curl_easy_perform returns CURLE_OK; on any
 * other outcome the temporary file is discarded. Both callbacks share one Transfer through their
 * user pointer.
 */
#include "print/http_download.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace posshell::print {
namespace {

// Lives on downloadToFile's stack for the whole of curl_easy_perform, which is the only time the
// callbacks run.
struct Transfer {
    QSaveFile* file = nullptr;
    const DownloadProgress* progress = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    // Lets downloadToFile tell a disk failure apart from network errors, since both end the
    // transfer with a curl error code.
    bool writeFailed = false;
};

// libcurl treats any return other than size*count as an abort.
size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const qint64 n = static_cast<qint64>(size * count);
    if (t->file->write(data, n) != n) {
        t->writeFailed = true;
        return 0; // ends the transfer with CURLE_WRITE_ERROR
    }
    return size * count;
}

// A non-zero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK; total is 0 while the size
// is still unknown.
int onProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t)
{
    auto* t = static_cast<Transfer*>(user);
    if (t->cancel && t->cancel->load())
        return 1;
    // progress is a std::function; an empty one is skipped.
    if (*t->progress)
        (*t->progress)(static_cast<qint64>(total), static_cast<qint64>(now));
    return 0;
}

} // namespace

QString addressForLog(const QString& url)
{
    return QUrl(url)
        .adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toString();
}

DownloadResult downloadToFile(const QString& url, const QString& target,
                              const DownloadLimits& limits, const DownloadProgress& progress,
                              const std::atomic<bool>* cancel)
{
    DownloadResult result;
    const QUrl parsed(url);
    if (url.trimmed().isEmpty() || !parsed.isValid() ||
        (parsed.scheme() != QLatin1String("http") && parsed.scheme() != QLatin1String("https"))) {
        result.error = QStringLiteral("no usable address");
        return result;
    }
    // curl_global_init is not thread-safe, so it runs once per process, on whichever thread
    // downloads first.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        result.error = QStringLiteral("no HTTP client");
        return result;
    }
    // A mkpath failure is not checked here; it shows up as the open failure below.
    QDir().mkpath(QFileInfo(target).absolutePath());
    // Writes go to a temporary file, which replaces target only on commit().
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly)) {
        result.error = QStringLiteral("cannot write %1: %2").arg(target, file.errorString());
        return result;
    }
    Transfer transfer{&file, &progress, cancel, false};
    const QByteArray address = url.toUtf8();
    curl_slist* headers = curl_slist_append(nullptr, TemplateAccept);
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, address.constData());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, TemplateUserAgent);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    // An empty file name turns on the cookie engine without reading any file, so cookies set
    // during a redirect are sent on the next hop.
    curl_easy_setopt(c, CURLOPT_COOKIEFILE, ""); // cookies accepted within the request
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_PROXY, ""); // no proxy
    // Required when timeouts are used off the main thread, so that libcurl does not rely on
    // signals.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // A status of 400 or more ends the transfer as CURLE_HTTP_RETURNED_ERROR instead of saving the
    // error page.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
    // Fewer than 1 byte per second for stallSeconds ends the transfer.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits.stallSeconds);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, limits.totalSeconds);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    // Without this, libcurl never calls the XFERINFO callback, so neither progress nor cancel
    // would work.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    const CURLcode code = curl_easy_perform(c);
    curl_slist_free_all(headers);
    if (code != CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        // Checked first, because onBody's refusal also surfaces as a curl error code.
        if (transfer.writeFailed)
            result.error = QStringLiteral("cannot write %1: %2").arg(target, file.errorString());
        else if (code == CURLE_HTTP_RETURNED_ERROR)
            result.error = QStringLiteral("HTTP status %1").arg(status);
        else
            result.error = QString::fromUtf8(curl_easy_strerror(code));
        // Discards the temporary file and leaves target as it was.
        file.cancelWriting();
        return result;
    }
    // commit() renames the temporary file over target.
    if (!file.commit()) {
        result.error = QStringLiteral("cannot write %1: %2").arg(target, file.errorString());
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace posshell::print
