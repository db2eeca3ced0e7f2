#pragma once
// The "模版升级" window: downloads one template while showing its progress, keeping the
// interface responsive (the transfer runs on a worker thread; the main thread waits in a local
// event loop). Created by the print command around one download. Main thread only.

#include "print/http_download.h"

#include <QDialog>

#include <atomic>
#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QWidget;

namespace posshell::print {

// Shows a modal "系统提示" box with the text; returns when it is closed.
using MessageSink = std::function<void(const QString& text)>;

inline const QString DownloadFailedText = QStringLiteral("下载失败,请检查网络是否异常！");

// The template update window (see the file comment).
class TForm_update : public QDialog {
public:
    TForm_update(MessageSink message, DownloadLimits limits = {}, QWidget* parent = nullptr);

    // Runs the download, tells the user when it failed, then closes the window. Never throws.
    // expectedMd5: the digest the new template must have (empty: not checked); a download with
    // another one is a failure and the old template stays.
    void downloadAndClose(const QString& address, const QString& target,
                          const QString& expectedMd5 = {});
    // Fetches address into target; true on success. The target is replaced only by a whole,
    // successful answer with the expected digest.
    bool download(const QString& address, const QString& target, const QString& expectedMd5 = {});

    // Set (any thread) to end the download in progress, as closing the window does.
    const std::shared_ptr<std::atomic<bool>>& cancelFlag() const { return cancel_; }

    // Start-of-transfer and progress events of the transfer, on the main thread.
    void transferStarted(qint64 total);
    void transferProgress(qint64 count);

    QLabel* statusLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    QWidget* progressPanel = nullptr;

protected:
    // Closing the window ends the download at once (as a failure).
    void closeEvent(QCloseEvent* event) override;

private:
    MessageSink message_;
    DownloadLimits limits_;
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
    bool cancelled_ = false; // the last download was ended by a cancel
};

// What one template download is asked for.
struct TemplateFetch {
    QString address;                           // as the page gave it; sent in the ANSI code page
    QString target;                            // the template file; its folder is made when missing
    QString expectedMd5;                       // empty: not checked
    std::shared_ptr<std::atomic<bool>> cancel; // set (any thread) to end the download; may be null
};

// Runs a download on a worker thread while the calling (main) thread keeps handling events;
// progress reaches onProgress on the calling thread. Shared by the update and market windows.
// Returns within a moment of a cancel or of the client's cancelAll.
DownloadResult runDownload(QObject* context, const TemplateFetch& fetch,
                           const DownloadLimits& limits,
                           const std::function<void(qint64 total, qint64 now)>& onProgress);

} // namespace posshell::print
