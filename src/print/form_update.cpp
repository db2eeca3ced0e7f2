#include "print/form_update.h"

#include "platform/http_client.h"

#include <QDebug>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <thread>

namespace posshell::print {

DownloadResult runDownload(QObject* context, const TemplateFetch& fetch,
                           const DownloadLimits& limits,
                           const std::function<void(qint64 total, qint64 now)>& onProgress)
{
    namespace http = platform::http;
    http::Request request;
    request.url = http::ansiAddress(fetch.address.trimmed());
    request.limits = {limits.connectSeconds, limits.stallSeconds, limits.totalSeconds,
                      limits.maxBytes};
    // A redirect is a failure, as with the tills' client: a login or error page behind a 302
    // must never become the template.
    request.followRedirects = false;
    const http::FileTarget target{fetch.target, true, fetch.expectedMd5};
    const QUrl parsed = QUrl::fromEncoded(request.url);
    if (fetch.address.trimmed().isEmpty() || !parsed.isValid() ||
        (parsed.scheme() != QLatin1String("http") && parsed.scheme() != QLatin1String("https")))
        return {false, QStringLiteral("no usable address")};

    // Shared with the worker: the loop may be left (window closed) before the worker ends.
    auto cancel = fetch.cancel ? fetch.cancel : std::make_shared<std::atomic<bool>>(false);
    auto result = std::make_shared<DownloadResult>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    QEventLoop loop;
    QPointer<QObject> guard(context);
    std::thread worker([=, &loop] {
        http::Handle handle;
        http::Events events;
        events.cancel = cancel.get();
        qint64 total = 0;
        events.begin = [&](qint64 announced) { total = announced; };
        events.progress = [&](qint64 now) {
            QMetaObject::invokeMethod(
                context,
                [=] {
                    if (guard && onProgress)
                        onProgress(total, now);
                },
                Qt::QueuedConnection);
        };
        const http::Reply reply = http::downloadToFile(handle, request, target, events);
        result->ok = reply.ok;
        result->error = reply.error;
        result->cancelled = reply.cancelled;
        finished->store(true);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    // The loop also ends when the application quits: the transfer is then cancelled, not
    // waited out. (A transfer that ended by itself leaves the flag alone: the window reads it
    // to tell a cancel from a failure.)
    if (!finished->load())
        cancel->store(true);
    worker.join();
    // Progress events queued after the end are dropped by the guard once the window goes.
    return *result;
}

TForm_update::TForm_update(MessageSink message, DownloadLimits limits, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint),
      message_(std::move(message)), limits_(limits)
{
    setWindowTitle(QStringLiteral("模版升级"));
    progressPanel = new QWidget(this);
    auto* panel = new QVBoxLayout(progressPanel);
    statusLabel = new QLabel(QStringLiteral("正在下载模板......"), progressPanel);
    progressBar = new QProgressBar(progressPanel);
    progressBar->setTextVisible(false);
    progressBar->setRange(0, 0);
    panel->addWidget(statusLabel);
    panel->addWidget(progressBar);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(progressPanel);
    progressPanel->hide();
    setFixedSize(360, 110);
}

void TForm_update::transferStarted(qint64 total)
{
    // Progress bars hold ints: large files are shown in kibibytes.
    progressBar->setRange(
        0, total > 0 ? static_cast<int>(std::min<qint64>(total / 1024 + 1, INT_MAX)) : 0);
    repaint();
}

void TForm_update::transferProgress(qint64 count)
{
    if (progressBar->maximum() > 0)
        progressBar->setValue(
            static_cast<int>(std::min<qint64>(count / 1024, progressBar->maximum())));
}

void TForm_update::closeEvent(QCloseEvent* event)
{
    cancel_->store(true);
    QDialog::closeEvent(event);
}

bool TForm_update::download(const QString& address, const QString& target,
                            const QString& expectedMd5)
{
    qint64 announced = -1;
    const DownloadResult r = runDownload(this, {address, target, expectedMd5, cancel_}, limits_,
                                         [&, this](qint64 total, qint64 now) {
                                             if (total != announced) {
                                                 announced = total;
                                                 transferStarted(total);
                                             }
                                             transferProgress(now);
                                         });
    cancelled_ = r.cancelled;
    if (!r.ok)
        qWarning().noquote() << "template download from" << platform::http::addressForLog(address)
                             << "failed:" << r.error;
    return r.ok;
}

void TForm_update::downloadAndClose(const QString& address, const QString& target,
                                    const QString& expectedMd5)
{
    progressPanel->show();
    // A download the user ended by closing the window, or that the shell's quitting ended, is
    // not reported: nobody waits for the box, and quitting must not.
    if (!download(address, target, expectedMd5) && !cancelled_) {
        statusLabel->setText(DownloadFailedText);
        if (message_)
            message_(DownloadFailedText);
    }
    close();
}

} // namespace posshell::print
