#pragma once
// Why the start-up cover is still up, told from the main frame's loads: the cover's own texts
// stay those of the Windows tills ("网络连接失败，请检查网络！" for every case), so the log (and,
// with 调试模式, the cover) says which case it is. Qt Core only.

#include <QCoreApplication>
#include <QString>
#include <QUrl>

namespace posshell::app {

class CoverReason {
    Q_DECLARE_TR_FUNCTIONS(CoverReason)
public:
    enum class State {
        NotStarted,  // no load asked for yet
        Loading,     // a load started and has not ended
        Loaded,      // the page loaded; it has not sent "初始化"
        HttpError,   // the server answered with an error status
        FileMissing, // a file: address that names no file
        Failed,      // no document: refused, name not found, time-out...
    };

    void loadStarted(const QUrl& url);
    // httpStatus: the HTTP status of the answer, 0 when there was none (file:, no connection);
    // error: the browser's error text for a failed load (its markup is dropped).
    void loadFinished(const QUrl& url, bool ok, int httpStatus, const QString& error);

    State state() const { return state_; }
    // One line for the log and the cover, in the interface's language.
    QString text() const;

private:
    State state_ = State::NotStarted;
    QUrl url_;
    int httpStatus_ = 0;
    QString error_;
};

} // namespace posshell::app
