#pragma once
// The main window's browser page: turns the browser's console messages and script dialogs into
// shell events. Dialogs are never shown by the browser and never answered to the page.

#include <QWebEnginePage>

#include <functional>

namespace posshell::app {

class BrowserPage : public QWebEnginePage {
    Q_OBJECT
public:
    using ConsoleHandler = std::function<void(const QString& text, const QString& sourceId)>;
    using DialogHandler = std::function<void(const QString& text, const QUrl& securityOrigin)>;

    BrowserPage(QWebEngineProfile* profile, QObject* parent);

    void setConsoleHandler(ConsoleHandler h) { console_ = std::move(h); }
    void setDialogHandler(DialogHandler h) { dialog_ = std::move(h); }

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int lineNumber, const QString& sourceID) override;
    void javaScriptAlert(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptPrompt(const QUrl& securityOrigin, const QString& msg,
                          const QString& defaultValue, QString* result) override;

private:
    ConsoleHandler console_;
    DialogHandler dialog_;
};

} // namespace posshell::app
