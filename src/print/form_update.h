#pragma once
// The "模版升级" window: downloads one template while showing its progress, keeping the
// interface responsive (the transfer runs on a worker thread; the main thread waits in a local
// event loop). Created by the print command around one download. Main thread only.

#include "print/http_download.h"

#include <QDialog>

#include <functional>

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
    void begin_downFile(const QString& address, const QString& target);
    // Fetches address into target; true on success. The target is replaced only by a whole,
    // successful answer.
    bool downFile(const QString& address, const QString& target);

    // Start-of-transfer and progress events of the transfer, on the main thread.
    void IdHTTP1WorkBegin(qint64 total);
    void IdHTTP1Work(qint64 count);

    QLabel* Label2 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QWidget* Panel2 = nullptr;

private:
    MessageSink message_;
    DownloadLimits limits_;
};

// Runs a download on a worker thread while the calling (main) thread keeps handling events;
// progress reaches onProgress on the calling thread. Shared by the update and market windows.
DownloadResult runDownload(QObject* context, const QString& address, const QString& target,
                           const DownloadLimits& limits,
                           const std::function<void(qint64 total, qint64 now)>& onProgress);

} // namespace posshell::print
