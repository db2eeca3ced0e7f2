/*
 * The token-guarded DevTools switch: a window action bound to Ctrl+Shift+F12 runs openConsole,
 * which asks for a token, sends it in a GET to the start page server and opens DevTools only when
 * the reply's "code" field is "1". httpGet, tokenCheckUrl and tokenAccepted are free functions, so
 * the check works without a window.
 */
#include "commands/diagnostics.h"

#include "bridge/textops.h"
#include "commands/names.h"
#include "platform/http_client.h"

#include <QAction>
#include <QDebug>
#include <QMainWindow>
#include <QUrl>

#include <algorithm>

namespace posshell::commands {
QByteArray httpGet(const QString& url, int timeoutMs, qsizetype maxBytes)
{
    namespace http = platform::http;
    http::Request request;
    request.url = url.toUtf8();
    request.userAgent.clear(); // the system's internet functions with an empty user agent
    request.followRedirects = true;
    request.environmentProxy = true;
    // Milliseconds round up to whole seconds, at least one: 10000 gives 10, 1500 gives 2, 0 or
    // less gives 1; one value caps both connect and total time.
    const long seconds = std::max(1, (timeoutMs + 999) / 1000);
    request.limits.connectSeconds = seconds;
    request.limits.totalSeconds = seconds;
    request.limits.maxBody = maxBytes;
    const http::Reply reply = http::fetch(request);
    if (!reply.ok) {
        // The address carries a token: log only the failure.
        qWarning().noquote() << "token check request failed:" << reply.error;
        // Any failure yields an empty body, which tokenAccepted refuses.
        return {};
    }
    return reply.body;
}

QString tokenCheckUrl(const QString& server, const QString& token)
{
    // Percent-encoding keeps characters such as '&' or '#' in the token inside the one query
    // value.
    return server + text::TokenCheckPath + QString::fromLatin1(QUrl::toPercentEncoding(token));
}

bool tokenAccepted(const QByteArray& reply)
{
    // The reply must hold "code=1" followed by CR LF; a missing field, a missing CR LF or an empty
    // reply all compare unequal.
    return bridge::getCommandField(QString::fromUtf8(reply), field::Code) == text::FlagOn;
}

void Diagnostics::openConsole()
{
    const std::optional<QString> token = control_.askText(text::DebugCaption, text::TokenPrompt);
    // A cancelled or empty prompt sends no request.
    if (!token || token->isEmpty())
        return;
    const QByteArray reply = httpGet(tokenCheckUrl(server_, *token), TimeoutMs);
    if (tokenAccepted(reply)) {
        qInfo() << "token accepted: opening DevTools";
        control_.openDevTools();
        return;
    }
    qInfo() << "token refused";
    control_.showMessage(text::InvalidToken, bridge::Host::MessageCaption);
}

QAction* Diagnostics::addConsoleAction(std::function<void()> execute)
{
    QMainWindow& w = control_.window();
    auto* action = new QAction(QStringLiteral("Console"), &w);
    action->setObjectName(QStringLiteral("consoleAction"));
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F12));
    // The shortcut works only while the main window is the active window.
    action->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(action, &QAction::triggered, &w, [execute = std::move(execute)] {
        // An empty function is tested first, so the shortcut then does nothing instead of throwing
        // std::bad_function_call.
        if (execute)
            execute();
    });
    w.addAction(action);
    return action;
}

} // namespace posshell::commands
