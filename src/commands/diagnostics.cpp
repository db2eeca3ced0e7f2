#include "commands/diagnostics.h"

#include "bridge/textops.h"
#include "commands/names.h"

#include <QAction>
#include <QDebug>
#include <QMainWindow>
#include <QUrl>

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace posshell::commands {
namespace {

struct Sink {
    QByteArray body;
    qsizetype max = 0;
};

size_t collect(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    if (sink->body.size() + static_cast<qsizetype>(n) > sink->max)
        return 0; // too long: the transfer stops, the reply counts as unreadable
    sink->body.append(data, static_cast<qsizetype>(n));
    return n;
}

} // namespace

QByteArray httpGet(const QString& url, int timeoutMs, qsizetype maxBytes)
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        return {};
    const QByteArray u = url.toUtf8();
    Sink sink;
    sink.max = maxBytes;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, u.constData());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        // The address carries a token: log only the failure.
        qWarning().noquote() << "token check request failed:" << curl_easy_strerror(rc);
        return {};
    }
    return sink.body;
}

QString tokenCheckUrl(const QString& server, const QString& token)
{
    return server + text::TokenCheckPath + QString::fromLatin1(QUrl::toPercentEncoding(token));
}

bool tokenAccepted(const QByteArray& reply)
{
    return bridge::getCommandField(QString::fromUtf8(reply), field::Code) == text::FlagOn;
}

void Diagnostics::action43Execute()
{
    const std::optional<QString> token = control_.askText(text::DebugCaption, text::TokenPrompt);
    if (!token || token->isEmpty())
        return;
    const QByteArray reply = httpGet(tokenCheckUrl(server_, *token), TimeoutMs);
    if (tokenAccepted(reply)) {
        qInfo() << "token accepted: opening DevTools";
        control_.openDevTools();
        return;
    }
    qInfo() << "token refused";
    control_.showMessage(text::InvalidToken);
}

QAction* Diagnostics::addAction43(std::function<void()> execute)
{
    QMainWindow& w = control_.window();
    auto* action = new QAction(QStringLiteral("Console"), &w);
    action->setObjectName(QStringLiteral("Action43"));
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F12));
    action->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(action, &QAction::triggered, &w, [execute = std::move(execute)] {
        if (execute)
            execute();
    });
    w.addAction(action);
    return action;
}

} // namespace posshell::commands
