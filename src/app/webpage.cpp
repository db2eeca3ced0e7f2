/*
 * Forwards console messages and script dialogs to the handlers the window sets, dropping the level
 * and line number.
 */
#include "app/webpage.h"

namespace posshell::app {

BrowserPage::BrowserPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent)
{}

void BrowserPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message,
                                           int, const QString& sourceID)
{
    if (console_)
        console_(message, sourceID);
}

void BrowserPage::javaScriptAlert(const QUrl& securityOrigin, const QString& msg)
{
    if (dialog_)
        dialog_(msg, securityOrigin);
}

bool BrowserPage::javaScriptConfirm(const QUrl& securityOrigin, const QString& msg)
{
    if (dialog_)
        dialog_(msg, securityOrigin);
    // The base dialog is never called, so the browser shows nothing, and confirm answers false
    // whether or not a handler is set.
    return false;
}

bool BrowserPage::javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString&,
                                   QString*)
{
    if (dialog_)
        dialog_(msg, securityOrigin);
    // Returning false leaves result untouched, and the page sees the prompt as cancelled.
    return false;
}

} // namespace posshell::app
