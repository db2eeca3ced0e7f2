#pragma once
// The guarded DevTools switch: Ctrl+Shift+F12 asks for a token, the start page server checks
// it, and only a valid token opens the DevTools window.

#include "commands/window_control.h"

#include <QByteArray>
#include <QString>

#include <functional>

class QAction;

namespace posshell::commands {

// One HTTP(S) GET with the shell's client: redirects followed (http and https only), the
// environment's proxy settings, no user agent, a 2xx status only, a body over maxBytes refused.
// Returns the body, or an empty text when the server cannot be reached or the time runs out.
QByteArray httpGet(const QString& url, int timeoutMs, qsizetype maxBytes = 1 << 20);

// server + "/token_check.php?token=" + the token percent-encoded as a query value (UTF-8).
QString tokenCheckUrl(const QString& server, const QString& token);

// The reply's field "code" in the console message grammar is exactly "1".
bool tokenAccepted(const QByteArray& reply);

// The developer console's action and its handler.
class Diagnostics {
public:
    static constexpr int TimeoutMs = 10000;

    // server: the start page server (scheme and host, no trailing slash).
    Diagnostics(MainWindowControl& control, QString server)
        : control_(control), server_(std::move(server))
    {}

    // Input box, token check, then DevTools or "无效Token".
    void openConsole();

    // Adds the console action ("Console", Ctrl+Shift+F12) to the main window; the window owns it.
    QAction* addConsoleAction(std::function<void()> execute);

private:
    MainWindowControl& control_;
    QString server_;
};

} // namespace posshell::commands
