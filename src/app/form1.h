#pragma once
// The main window: hosts the cashier page in Chromium1, owns the command channels and every
// process-wide part the commands use, and is the page interface modules run scripts through.

#include "app/config.h"
#include "app/cover_reason.h"
#include "app/frame_agent.h"
#include "app/frame_guard.h"
#include "app/trusted_origins.h"
#include "app/tray_icon.h"
#include "bridge/console_channel.h"
#include "bridge/dialog_channel.h"
#include "bridge/page.h"
#include "platform/inifile.h"

#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <QWebEngineView>

#include <functional>
#include <memory>
#include <optional>

class QWebEngineLoadingInfo;
class QShortcut;
class QWebEngineProfile;

namespace posshell::app {

class TChromiumPage;

class TForm1 : public QMainWindow, public bridge::Page {
    Q_OBJECT
public:
    TForm1(Config config, QWebEngineProfile* profile);
    ~TForm1() override;

    // bridge::Page: scripts go to the script frame; none set yet, or the top document not judged
    // trusted = dropped.
    void runPageScript(const QString& script) override;
    void processPendingEvents() override;

    bridge::ConsoleChannel& console() { return console_; }
    bridge::DialogChannel& dialogs() { return dialogs_; }
    platform::IniFile& posIni() { return posIni_; }
    platform::IniFile& qvIni() { return qvIni_; }
    const Config& config() const { return config_; }

    // Loads the page address into the main frame (start-up step 9). While the cover is shown, a
    // load that fails (no connection, name not found, an HTTP status of 500 or more) is tried
    // again after FirstRetryMs, the pause doubling up to LastRetryMs; F5 tries at once.
    void loadPage();
    // The pause before the next try after a failed load.
    int retryDelayMs() const { return retryDelayMs_; }
    static constexpr int FirstRetryMs = 2000;
    static constexpr int LastRetryMs = 60000;
    // Removes the start-up cover; it is never shown again.
    void hideCover();
    bool coverVisible() const;
    // A line on the cover above its other texts (a second copy says so there).
    void setCoverNote(const QString& text);
    // Why the cover is still up, as the time-out logs it (and shows it with 调试模式 on).
    QString coverReason() const { return coverReason_.text(); }
    // The "DevTools" window on Chromium1.
    void openDevTools();
    // Raises and activates the shown window; asks the window manager again, as a pager does,
    // until the window is active (a window mapped a moment ago may not be managed yet, and
    // some window managers refuse a program's own request).
    void bringToFront();
    // With bringToFront: the window was maximised when it was hidden; the window manager is
    // asked for the maximised state again once it shows the window.
    void keepMaximizedWhenShown();
    // The "系统提示" box: modal, OK button, information icon.
    void showMessage(const QString& text, const QString& caption = QStringLiteral("系统提示"));

    bool hasScriptFrame() const { return scriptFrame_.has_value(); }
    QString scriptFrameUrl() const { return scriptFrame_ ? scriptFrame_->url : QString(); }

    // Browser events, each run through the event queue. A command is taken only while the top
    // document is judged trusted and only from a frame of a trusted origin; only a frame of a
    // trusted origin under a trusted top becomes the script frame.
    void Chromium1ConsoleMessage(const QString& text);
    void Chromium1Jsdialog(const QString& text, const QUrl& securityOrigin);
    void Chromium1AddressChange(const FrameAgent::Report& frame);

    const TrustedOrigins& trustedOrigins() const { return origins_; }

    // The top document is judged by the origin its own frame agent reports for it, which a page
    // cannot change (history.pushState rewrites the address, not the origin); the address bar
    // only ever vetoes. False until the first document reports, and from the moment a document
    // of an untrusted origin reports until a trusted one does.
    bool topTrusted() const;

signals:
    // The top document was judged trusted, at this address (it may have moved within its own
    // origin since): the address to come back to after the shell died.
    void trustedTopAddress(const QString& address);

public:
    // Set by the window-settings commands: FormClose decides whether the close goes ahead
    // (the event is accepted or ignored), FormResize runs after every size change.
    std::function<void(QCloseEvent*)> onFormClose;
    std::function<void()> onFormResize;

    QWebEngineView* Chromium1 = nullptr;
    TChromiumPage* Chromium1Page = nullptr;
    QWidget* Panel3 = nullptr;       // start-up cover
    QLabel* Panel3Caption = nullptr; // "系统启动中......"
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;  // the page address, below the time-out texts
    QLabel* CoverNote = nullptr; // above the cover's caption; empty unless set
    QWidget* Panel1 = nullptr; // input panel, hidden at start
    QWidget* Panel2 = nullptr; // its left part: the text box and the key sink
    QLabel* Label1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLineEdit* Edit2 = nullptr; // key sink
    QTimer* Timer2 = nullptr;
    QTimer* RetryTimer = nullptr;       // the next try of a page that failed to load
    QShortcut* RetryShortcut = nullptr; // F5 while the cover is up
    TTextTrayIcon* TextTrayIcon1 = nullptr;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Timer2Timer();
    // Logs why the cover is still up (and shows it on the cover with 调试模式 on).
    void explainCover();
    // The top document was judged trusted when the command arrived and still is, and the
    // commanding frame's origin is trusted; logs a refused command.
    bool takesCommandFrom(const QString& frameOrigin, bool topTrustedOnArrival,
                          const QString& what);
    // A top report as it arrives, before its turn in the queue: the guard and the scripts go by
    // it at once.
    void topDocumentArrived(const FrameAgent::Report& top);
    void pageLoadingChanged(const QWebEngineLoadingInfo& info);
    void Chromium1GotFocus();
    // The kiosk's keyboard grab: held while the window is full screen and active, so that the
    // window manager's keys reach the page; released whenever it is not.
    void updateKeyboardGrab();
    // full_screen=1: the window is full screen as the X server sees it, else asked again (a
    // few times at most); until the page itself takes the window out of full screen.
    void keepKioskFullScreen();
    void activationTick();

    Config config_;
    platform::IniFile qvIni_;
    platform::IniFile posIni_;
    TrustedOrigins origins_;
    std::unique_ptr<FrameGuard> guard_;
    FrameAgent agent_;
    std::optional<FrameAgent::Report> scriptFrame_;
    bool topTrusted_ = false; // judged from the top agent's latest report
    QString topOrigin_;       // that report's origin, for the log
    bridge::ConsoleChannel console_;
    bridge::DialogChannel dialogs_;
    QPointer<QWidget> devTools_;
    QPointer<QObject> focusProxy_;
    int retryDelayMs_ = FirstRetryMs;
    CoverReason coverReason_;
    QTimer* activationTimer_ = nullptr;
    int activationTries_ = 0;
    bool maximizePending_ = false;
    bool keyboardGrabbed_ = false;
    bool kiosk_ = false;
    bool kioskApplying_ = false;
    int kioskTries_ = 0;
};

} // namespace posshell::app
