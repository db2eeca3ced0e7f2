#include "app/webpage.h"

namespace posshell::app {

TChromiumPage::TChromiumPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent)
{}

void TChromiumPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message,
                                             int, const QString& sourceID)
{
    if (console_)
        console_(message, sourceID);
}

void TChromiumPage::javaScriptAlert(const QUrl& securityOrigin, const QString& msg)
{
    if (dialog_)
        dialog_(msg, securityOrigin);
}

bool TChromiumPage::javaScriptConfirm(const QUrl& securityOrigin, const QString& msg)
{
    if (dialog_)
        dialog_(msg, securityOrigin);
    return false;
}

bool TChromiumPage::javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString&,
                                     QString*)
{
    if (dialog_)
        dialog_(msg, securityOrigin);
    return false;
}

} // namespace posshell::app
