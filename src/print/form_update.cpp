#include "print/form_update.h"

#include <QDebug>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <thread>

namespace posshell::print {

DownloadResult runDownload(QObject* context, const QString& address, const QString& target,
                           const DownloadLimits& limits,
                           const std::function<void(qint64 total, qint64 now)>& onProgress)
{
    // Shared with the worker: the loop may be left (window closed) before the worker ends.
    struct State {
        std::atomic<bool> cancel{false};
        std::atomic<qint64> lastTotal{-1};
        DownloadResult result;
    };
    auto state = std::make_shared<State>();
    QEventLoop loop;
    QPointer<QObject> guard(context);
    std::thread worker([=, &loop] {
        state->result = downloadToFile(
            address, target, limits,
            [&](qint64 total, qint64 now) {
                QMetaObject::invokeMethod(
                    context,
                    [=] {
                        if (guard && onProgress)
                            onProgress(total, now);
                    },
                    Qt::QueuedConnection);
            },
            &state->cancel);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    // The loop also ends when the application quits: the transfer is then cancelled, not
    // waited out.
    state->cancel = true;
    worker.join();
    // Progress events queued after the end are dropped by the guard once the window goes.
    return state->result;
}

TForm_update::TForm_update(MessageSink message, DownloadLimits limits, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint),
      message_(std::move(message)), limits_(limits)
{
    setWindowTitle(QStringLiteral("模版升级"));
    Panel2 = new QWidget(this);
    auto* panel = new QVBoxLayout(Panel2);
    Label2 = new QLabel(QStringLiteral("正在下载模板......"), Panel2);
    ProgressBar1 = new QProgressBar(Panel2);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setRange(0, 0);
    panel->addWidget(Label2);
    panel->addWidget(ProgressBar1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Panel2);
    Panel2->hide();
    setFixedSize(360, 110);
}

void TForm_update::IdHTTP1WorkBegin(qint64 total)
{
    // Progress bars hold ints: large files are shown in kibibytes.
    ProgressBar1->setRange(
        0, total > 0 ? static_cast<int>(std::min<qint64>(total / 1024 + 1, INT_MAX)) : 0);
    repaint();
}

void TForm_update::IdHTTP1Work(qint64 count)
{
    if (ProgressBar1->maximum() > 0)
        ProgressBar1->setValue(
            static_cast<int>(std::min<qint64>(count / 1024, ProgressBar1->maximum())));
}

bool TForm_update::downFile(const QString& address, const QString& target)
{
    qint64 announced = -1;
    const DownloadResult r =
        runDownload(this, address, target, limits_, [&, this](qint64 total, qint64 now) {
            if (total != announced) {
                announced = total;
                IdHTTP1WorkBegin(total);
            }
            IdHTTP1Work(now);
        });
    if (!r.ok)
        qWarning().noquote() << "template download from" << addressForLog(address)
                             << "failed:" << r.error;
    return r.ok;
}

void TForm_update::begin_downFile(const QString& address, const QString& target)
{
    Panel2->show();
    if (!downFile(address, target)) {
        Label2->setText(DownloadFailedText);
        if (message_)
            message_(DownloadFailedText);
    }
    close();
}

} // namespace posshell::print
