#include "app/cover_reason.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace posshell::app {

void CoverReason::loadStarted(const QUrl& url)
{
    // A try again of a page that failed keeps saying why it failed until this try ends.
    const bool failed =
        state_ == State::HttpError || state_ == State::FileMissing || state_ == State::Failed;
    if (failed && url == url_)
        return;
    state_ = State::Loading;
    url_ = url;
    httpStatus_ = 0;
    error_.clear();
}

void CoverReason::loadFinished(const QUrl& url, bool ok, int httpStatus, const QString& error)
{
    url_ = url;
    httpStatus_ = httpStatus;
    // The browser's error text is part of its error page and may hold markup: tags are dropped.
    static const QRegularExpression tag(QStringLiteral("<[^>]*>?"));
    error_ = QString(error).remove(tag).left(200).simplified();
    if (url.isLocalFile() && !QFileInfo(url.toLocalFile()).isFile())
        state_ = State::FileMissing;
    else if (httpStatus >= 400)
        state_ = State::HttpError;
    else if (ok)
        state_ = State::Loaded;
    else
        state_ = State::Failed;
}

QString CoverReason::text() const
{
    const QString address = url_.toString(QUrl::RemoveUserInfo);
    switch (state_) {
    case State::NotStarted:
        return tr("the page has not been asked for yet");
    case State::Loading:
        return tr("the page is still loading: %1").arg(address);
    case State::Loaded:
        return tr("the page %1 has loaded but has not sent \"初始化\" yet (a page shows itself by "
                  "sending \"初始化\")")
            .arg(address);
    case State::HttpError:
        return tr("the server answered HTTP status %1 for %2").arg(httpStatus_).arg(address);
    case State::FileMissing:
        return tr("no such file: %1").arg(url_.toLocalFile());
    case State::Failed:
        return tr("the page %1 could not be loaded: %2")
            .arg(address, error_.isEmpty() ? tr("no answer") : error_);
    }
    return {};
}

} // namespace posshell::app
