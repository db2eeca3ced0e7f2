/*
 * Turns download reports and "下载" commands into page scripts. qvDownScript writes one qv_down
 * call. Downloads::download runs one transfer through the download client, keeping the page's
 * events flowing through the progress callbacks, then fills the end template.
 */
#include "net/downloads.h"
#include "net/names.h"

#include "bridge/textops.h"

#include <QDebug>

namespace posshell::net {

QString qvDownScript(const BrowserDownload& d)
{
    // Names and addresses come from the server: script literals, with the Windows path separator
    // written as "/" as the page expects.
    auto literal = [](QString text) {
        // Backslashes become slashes before escaping, so "C:\a\b.txt" is reported as "C:/a/b.txt".
        text.replace(QLatin1Char('\\'), QLatin1Char('/'));
        return QLatin1Char('"') + bridge::escapeForScript(text) + QLatin1Char('"');
    };
    // A null end time, as for a download still running, gives an empty string literal.
    const QString end =
        d.endTime.isNull() ? QString() : d.endTime.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    return QStringLiteral("qv_down({end_time:") + literal(end) + QStringLiteral(",ReceivedBytes:") +
           QString::number(d.receivedBytes) + QStringLiteral(",id:") + QString::number(d.id) +
           QStringLiteral(",FullPath:") + literal(d.fullPath) + QStringLiteral(",Url:") +
           literal(QString::fromUtf8(d.url.toEncoded())) + QStringLiteral("});");
}

void Downloads::download(const bridge::JsonCommand& command)
{
    // Kept in a member because the progress callbacks read it on each call.
    progressFunction_ = command.str(member::ProgressEvent);
    const QString endTemplate = command.str(member::EndEvent);
    const QString url = command.str(member::Address);
    const QString savePath = command.str(member::SavePath);

    DownloadClient::Progress progress;
    // The first call passes -1 and the total size, e.g. fn(-1,2048); later calls through work pass
    // only the bytes received so far.
    progress.begin = [this](qint64 total) {
        page_.processPendingEvents();
        if (!progressFunction_.isEmpty())
            page_.runPageScript(progressFunction_ + QStringLiteral("(-1,") +
                                QString::number(total) + QStringLiteral(");"));
    };
    progress.work = [this](qint64 received) {
        page_.processPendingEvents();
        if (!progressFunction_.isEmpty())
            page_.runPageScript(progressFunction_ + QLatin1Char('(') + QString::number(received) +
                                QStringLiteral(");"));
    };
    progress.idle = [this] { page_.processPendingEvents(); };
    // A command arriving over HTTP while the window's events run may ask for a second one.
    bool ok = false;
    // processPendingEvents inside the callbacks can run another "下载" before this one returns.
    // While busy_ is set, that nested call skips the transfer, and its end template reports code
    // -1.
    if (!busy_) {
        busy_ = true;
        try {
            ok = client_.downloadToFile(url, localPath(savePath), progress, limits_());
        } catch (const std::exception& e) {
            qWarning().noquote() << "下载:" << e.what();
        }
        busy_ = false;
    }

    // "[file]" receives the path as the page gave it, not the mapped local path. An empty template
    // runs nothing.
    QString script = bridge::replaceAll(endTemplate, QStringLiteral("[file]"),
                                        bridge::escapeForScript(savePath));
    script = bridge::replaceAll(script, QStringLiteral("[code]"),
                                ok ? QStringLiteral("1") : QStringLiteral("-1"));
    if (!script.isEmpty())
        page_.runPageScript(script);
}

} // namespace posshell::net
