#pragma once
// One HTTP GET of a template file into its place: the body goes to a temporary file beside the
// target, which replaces the target only once the whole answer arrived with a success status.
// A cut download, an error page or a full disk leave the previous file as it was.
// Display-free; runs on any thread (one download per object).

#include <QString>

#include <atomic>
#include <functional>

namespace posshell::print {

// Sent with every template request (the template servers know this client by them).
inline constexpr const char* TemplateUserAgent = "Mozilla/3.0 (compatible; Indy Library)";
inline constexpr const char* TemplateAccept = "Accept: text/html, */*";

struct DownloadLimits {
    long connectSeconds = 15; // to establish the connection
    long stallSeconds = 30;   // no byte at all for this long ends the download
    long totalSeconds = 600;  // the whole transfer
};

struct DownloadResult {
    bool ok = false;
    QString error; // for the log; never holds the address's query
};

// Progress: total (0 when the server did not say) and bytes so far. Called on the download's
// thread.
using DownloadProgress = std::function<void(qint64 total, qint64 now)>;

// Fetches url into target. cancel, when set from another thread, ends the transfer as a failure.
DownloadResult downloadToFile(const QString& url, const QString& target,
                              const DownloadLimits& limits, const DownloadProgress& progress,
                              const std::atomic<bool>* cancel = nullptr);

// The address without its query and fragment, for messages and logs (queries carry keys).
QString addressForLog(const QString& url);

} // namespace posshell::print
