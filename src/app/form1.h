#pragma once
// The main window: hosts the cashier page in its browser, owns the command channels and every
// process-wide part the commands use, and is the page interface modules run scripts through and
// the host they ask for boxes.

#include "app/config.h"
#include "app/cover_reason.h"
#include "app/frame_agent.h"
#include "app/frame_guard.h"
#include "app/trusted_origins.h"
#include "app/tray_icon.h"
#include "bridge/console_channel.h"
#include "bridge/dialog_channel.h"
#include "bridge/host.h"
#include "bridge/page.h"
#include "input/panel_widgets.h"
#include "platform/inifile.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QShortcut;
class QTimer;
class QWebEngineLoadingInfo;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace posshell::app {

class BrowserPage;

class TForm1 : public QMainWindow, public bridge::Page, public bridge::Host {
    Q_OBJECT
public:
    TForm1(Config config, QWebEngineProfile* profile);
    ~TForm1() override;

    // bridge::Page: scripts go to the script frame; none set yet, or the top document not judged
    // trusted = dropped.
    void runPageScript(const QString& script) override;
    void processPendingEvents() override;

    // bridge::Host: boxes over this window, its title, and the browser's place in it.
    // The information box ("系统提示" unless a caption is given): modal, OK button.
    void showMessage(const QString& text, const QString& caption) override;
    void showMessage(const QString& text) { showMessage(text, MessageCaption); }
    void showError(const QString& text, const QString& caption) override;
    QString applicationTitle() const override;
    QRect browserArea() const override;

    bridge::ConsoleChannel& console() { return console_; }
    bridge::DialogChannel& dialogs() { return dialogs_; }
    platform::IniFile& posIni() { return posIni_; }
    platform::IniFile& qvIni() { return qvIni_; }
    const Config& config() const { return config_; }

    // The browser's page, for what follows its loading and its profile (downloads).
    QWebEnginePage* browserPage() const;
    // The tray icon with its menu; hidden until a command shows it.
    TTextTrayIcon& trayIcon() { return *trayIcon_; }
    // The input panel's widgets, for the module that drives them.
    input::PanelWidgets inputPanel();

    // The window-settings commands' handlers: the close handler decides whether the close goes
    // ahead (the event is accepted or ignored); the resize handler runs after every size change.
    // None set: the close goes ahead.
    void setCloseHandler(std::function<void(QCloseEvent*)> handler);
    void setResizeHandler(std::function<void()> handler);

    // Loads the page address into the main frame (start-up step 9). While the cover is shown, a
    // load that fails (no connection, name not found, an HTTP status of 500 or more) is tried
    // again after FirstRetryMs, the pause doubling up to LastRetryMs; F5 tries at once.
    void loadPage();
    // The pause before the next try after a failed load.
    int retryDelayMs() const { return retryDelayMs_; }
    static constexpr int FirstRetryMs = 2000;
    static constexpr int LastRetryMs = 60000;
    // After this long with the cover still up, the cover says the network failed.
    static constexpr int CoverTimeoutMs = 10000;
    // Removes the start-up cover; it is never shown again.
    void hideCover();
    bool coverVisible() const;
    // A line on the cover above its other texts (a second copy says so there).
    void setCoverNote(const QString& text);
    // Why the cover is still up, as the time-out logs it (and shows it with 调试模式 on).
    QString coverReason() const { return coverReason_.text(); }
    // The "DevTools" window on the browser.
    void openDevTools();
    // Raises and activates the shown window; asks the window manager again, as a pager does,
    // until the window is active (a window mapped a moment ago may not be managed yet, and
    // some window managers refuse a program's own request).
    void bringToFront();
    // With bringToFront: the window was maximised when it was hidden; the window manager is
    // asked for the maximised state again once it shows the window.
    void keepMaximizedWhenShown();

    bool hasScriptFrame() const { return scriptFrame_.has_value(); }
    QString scriptFrameUrl() const { return scriptFrame_ ? scriptFrame_->url : QString(); }

    // Browser events, each run through the event queue. A command is taken only while the top
    // document is judged trusted and only from a frame of a trusted origin; only a frame of a
    // trusted origin under a trusted top becomes the script frame.
    void consoleMessage(const QString& text);
    void scriptDialog(const QString& text, const QUrl& securityOrigin);
    void frameReported(const FrameAgent::Report& frame);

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

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The parts of the window, made in this order by the constructor.
    void createBrowser(QWidget* host, QWebEngineProfile* profile);
    QWidget* createCover(QWidget* host);
    QWidget* createInputPanel(QWidget* host);
    void createTrayIcon();
    void createTimersAndKeys();
    void connectBrowser();

    void coverTimedOut();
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
    void pageLoadFinished(bool ok);
    // Follows the browser's focus widget, which a new document replaces.
    void watchBrowserFocus();
    void browserFocused();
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
    std::function<void(QCloseEvent*)> closeHandler_;
    std::function<void()> resizeHandler_;

    QWebEngineView* browser_ = nullptr;
    BrowserPage* browserPage_ = nullptr;
    QWidget* cover_ = nullptr;       // the start-up cover over the browser
    QLabel* coverCaption_ = nullptr; // "系统启动中......", then the network failure
    QLabel* coverHint_ = nullptr;    // after the time-out: what else may block the page
    QLabel* coverAddress_ = nullptr; // the page address, below the time-out texts
    QLabel* coverNote_ = nullptr;    // above the cover's caption; empty unless set
    QWidget* inputPanel_ = nullptr;  // below the browser, hidden at start
    QWidget* inputBoxes_ = nullptr;  // its left part: the text box and the key sink
    QLabel* promptLabel_ = nullptr;  // the page's prompt
    QLineEdit* textBox_ = nullptr;   // what the cashier or the scanner types
    QLineEdit* keySink_ = nullptr;   // one pixel wide: takes the keys the browser leaves
    QTimer* coverTimer_ = nullptr;   // the cover's time-out
    QTimer* retryTimer_ = nullptr;   // the next try of a page that failed to load
    QShortcut* retryKey_ = nullptr;  // F5 while the cover is up
    TTextTrayIcon* trayIcon_ = nullptr;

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
