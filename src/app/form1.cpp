#include "app/form1.h"

#include "app/webpage.h"
#include "app/window_return.h"
#include "bridge/textops.h"
#include "platform/x11_windows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace posshell::app {

TForm1::TForm1(Config config, QWebEngineProfile* profile)
    : config_(std::move(config)), qvIni_(config_.qvIniPath), posIni_(config_.posIniPath),
      origins_(TrustedOrigins::fromIni(config_.pageAddress, posIni_)), console_(*this),
      dialogs_(*this)
{
    setWindowTitle(ApplicationTitle);
    resize(517, 439);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // The browser with the cover stacked over it until the page lifts it, the input panel below.
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* stackHost = new QWidget(central);
    auto* stack = new QStackedLayout(stackHost);
    stack->setStackingMode(QStackedLayout::StackAll);
    createBrowser(stackHost, profile);
    QWidget* cover = createCover(stackHost);
    stack->addWidget(browser_);
    stack->addWidget(cover);
    stack->setCurrentWidget(cover);
    cover->raise();
    column->addWidget(stackHost, 1);
    column->addWidget(createInputPanel(central));
    setCentralWidget(central);

    createTrayIcon();
    new WindowReturn(this);
    kiosk_ = config_.fullScreen;
    activationTimer_ = new QTimer(this);
    activationTimer_->setInterval(100);
    connect(activationTimer_, &QTimer::timeout, this, &TForm1::activationTick);
    createTimersAndKeys();

    console_.setErrorReporter([this](const QString& text) { showMessage(text); });
    dialogs_.setMessageBox([this](const QString& text) { showMessage(text); });
    connectBrowser();

    if (config_.debug)
        openDevTools();
}

void TForm1::createTrayIcon()
{
    trayIcon_ = new TTextTrayIcon(this);
    // Tray events call the page back like any command: after the running one has ended.
    trayIcon_->onShow = [this] {
        commands().post([this] { runPageScript(QStringLiteral("ON_Tray_Show_Event()")); });
    };
    trayIcon_->onExit = [this] {
        commands().post([this] { runPageScript(QStringLiteral("ON_Tray_Exit_Event()")); });
    };
    trayIcon_->onDoubleClick = [this] {
        setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
        bringToFront();
    };
}

void TForm1::connectBrowser()
{
    browserPage_->setConsoleHandler(
        [this](const QString& text, const QString&) { consoleMessage(text); });
    browserPage_->setDialogHandler(
        [this](const QString& text, const QUrl& origin) { scriptDialog(text, origin); });
    watchBrowserFocus();
    connect(browserPage_, &QWebEnginePage::loadingChanged, this, &TForm1::pageLoadingChanged);
    connect(browserPage_, &QWebEnginePage::loadFinished, this, &TForm1::pageLoadFinished);
}

void TForm1::pageLoadFinished(bool ok)
{
    qInfo().noquote() << "page load finished:" << (ok ? "ok" : "failed")
                      << browserPage_->url().toString();
    if (kiosk_)
        keepKioskFullScreen();
    // A new document gets a new focus proxy widget from the view.
    watchBrowserFocus();
}

void TForm1::watchBrowserFocus()
{
    if (QWidget* proxy = browser_->focusProxy(); proxy && proxy != focusProxy_) {
        focusProxy_ = proxy;
        proxy->installEventFilter(this);
    }
}

TForm1::~TForm1()
{
    delete devTools_.data();
}

void TForm1::loadPage()
{
    retryTimer_->stop();
    const QString& address =
        config_.resumeAddress.isEmpty() ? config_.pageAddress : config_.resumeAddress;
    qInfo().noquote() << "loading page" << address;
    browser_->load(QUrl(address));
}

void TForm1::pageLoadingChanged(const QWebEngineLoadingInfo& info)
{
    using Info = QWebEngineLoadingInfo;
    const bool serverError =
        info.errorDomain() == Info::HttpStatusCodeDomain && info.errorCode() >= 500;
    if (info.status() == Info::LoadStartedStatus) {
        coverReason_.loadStarted(info.url());
    } else if (info.status() != Info::LoadStoppedStatus) {
        coverReason_.loadFinished(
            info.url(), info.status() == Info::LoadSucceededStatus,
            info.errorDomain() == Info::HttpStatusCodeDomain ? info.errorCode() : 0,
            info.status() == Info::LoadFailedStatus
                ? info.errorString() + QStringLiteral(" (%1)").arg(info.errorCode())
                : QString());
        // After the time-out the cover's explanation follows each load.
        if (coverVisible() && !coverTimer_->isActive())
            explainCover();
    }
    if (info.status() == Info::LoadSucceededStatus && !serverError) {
        retryDelayMs_ = FirstRetryMs;
        retryTimer_->stop();
        // A page shipped with the program commands nothing, so it cannot lift the cover itself.
        if (info.url().scheme() == QLatin1String("qrc"))
            hideCover();
        return;
    }
    if (info.status() != Info::LoadFailedStatus && !serverError)
        return;
    // Once the page has lifted the cover, loading and reloading are its own business.
    if (!coverVisible() || retryTimer_->isActive())
        return;
    // The page the shell was on before it died may be gone: the next try is the configured one.
    config_.resumeAddress.clear();
    // The browser's error text may hold its error page's markup: the log gets the reason alone.
    qWarning().noquote() << "page load failed:" << coverReason_.text() << "(" << info.errorCode()
                         << "); trying again in" << retryDelayMs_ / 1000 << "s";
    retryTimer_->start(retryDelayMs_);
    retryDelayMs_ = std::min(retryDelayMs_ * 2, LastRetryMs);
}

bool TForm1::topTrusted() const
{
    // The address changes when a navigation commits, before the new document reports: it vetoes
    // in that moment. It never makes a document trusted.
    return topTrusted_ && origins_.isTrusted(browserPage_->url());
}

void TForm1::topDocumentArrived(const FrameAgent::Report& top)
{
    topOrigin_ = top.origin;
    topTrusted_ = origins_.isTrustedOrigin(top.origin) && origins_.isTrusted(QUrl(top.url));
}

void TForm1::runPageScript(const QString& script)
{
    if (!scriptFrame_ || !topTrusted())
        return;
    if (scriptFrame_->top) {
        browserPage_->runJavaScript(script, QWebEngineScript::MainWorld);
    } else {
        browserPage_->runJavaScript(
            agent_.dispatchScript(scriptFrame_->frameId, scriptFrame_->origin, script),
            QWebEngineScript::ApplicationWorld);
    }
}

void TForm1::processPendingEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool TForm1::takesCommandFrom(const QString& frameOrigin, bool topTrustedOnArrival,
                              const QString& what)
{
    if (topTrustedOnArrival && topTrusted() && origins_.isTrustedOrigin(frameOrigin))
        return true;
    if (!what.isEmpty())
        qWarning().noquote() << what << "ignored: frame origin" << frameOrigin
                             << "top document origin"
                             << (topOrigin_.isEmpty() ? QStringLiteral("(none yet)") : topOrigin_)
                             << "(origins are trusted through trusted_origins in section"
                             << platform::SettingsSection << "of pos.ini)";
    return false;
}

void TForm1::consoleMessage(const QString& text)
{
    if (auto report = agent_.parseReport(text)) {
        FrameAgent::Report r = *report;
        if (r.top)
            topDocumentArrived(r);
        commands().post([this, r] { frameReported(r); });
        return;
    }
    // Commands come from the agent's tagged copy of a message, which names the frame's origin;
    // the page's own copy, and anything that bypassed the agent, commands nothing.
    auto message = agent_.parseMessage(text);
    if (!message)
        return;
    commands().post([this, m = *message, onArrival = topTrusted()] {
        const QString cmd = bridge::getCommandField(m.text, QStringLiteral("cmd"));
        if (!takesCommandFrom(m.origin, onArrival,
                              cmd.isEmpty()
                                  ? QString()
                                  : QStringLiteral("console command \"") + cmd + QLatin1Char('"')))
            return;
        console_.handle(m.text);
    });
}

void TForm1::scriptDialog(const QString& text, const QUrl& securityOrigin)
{
    commands().post([this, text, securityOrigin, onArrival = topTrusted()] {
        if (!takesCommandFrom(TrustedOrigins::originText(securityOrigin), onArrival,
                              QStringLiteral("dialog command")))
            return;
        dialogs_.processCommandText(text);
    });
}

void TForm1::frameReported(const FrameAgent::Report& frame)
{
    // Answers never go to a document of an untrusted origin, nor to any frame under a top
    // document of one.
    if (frame.top &&
        !(origins_.isTrustedOrigin(frame.origin) && origins_.isTrusted(QUrl(frame.url)))) {
        scriptFrame_.reset();
        return;
    }
    if (!origins_.isTrustedOrigin(frame.origin) || !topTrusted())
        return;
    if (frame.top) {
        // The top frame is reached with runJavaScript directly; its agent id is not needed.
        FrameAgent::Report top = frame;
        top.frameId.clear();
        scriptFrame_ = top;
        emit trustedTopAddress(frame.url);
    } else {
        scriptFrame_ = frame;
    }
}

void TForm1::hideCover()
{
    // isHidden, not isVisible: the page may hide the whole window in the same command, and the
    // cover must still be gone when the window is shown again.
    if (cover_->isHidden())
        return;
    cover_->hide();
    retryKey_->setEnabled(false);
    if (auto* stack = qobject_cast<QStackedLayout*>(browser_->parentWidget()->layout()))
        stack->setCurrentWidget(browser_);
}

bool TForm1::coverVisible() const
{
    return !cover_->isHidden();
}

void TForm1::openDevTools()
{
    if (devTools_) {
        devTools_->show();
        devTools_->raise();
        return;
    }
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    // Closing the tools must not end the shell while the main window sits hidden in the tray.
    window->setAttribute(Qt::WA_QuitOnClose, false);
    window->setWindowTitle(QStringLiteral("DevTools"));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new QWebEngineView(window);
    auto* page = new QWebEnginePage(browserPage_->profile(), view);
    view->setPage(page);
    layout->addWidget(view);
    browserPage_->setDevToolsPage(page);
    window->resize(900, 600);
    window->show();
    devTools_ = window;
}

void TForm1::showMessage(const QString& text, const QString& caption)
{
    QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Ok, this);
    box.exec();
}

void TForm1::showError(const QString& text, const QString& caption)
{
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, this);
    box.exec();
}

QString TForm1::applicationTitle() const
{
    const QString title = QGuiApplication::applicationDisplayName();
    return title.isEmpty() ? windowTitle() : title;
}

QRect TForm1::browserArea() const
{
    return QRect(browser_->mapTo(this, QPoint(0, 0)), browser_->size());
}

QWebEnginePage* TForm1::browserPage() const
{
    return browserPage_;
}

input::PanelWidgets TForm1::inputPanel()
{
    return {this, inputPanel_, textBox_, promptLabel_};
}

void TForm1::setCloseHandler(std::function<void(QCloseEvent*)> handler)
{
    closeHandler_ = std::move(handler);
}

void TForm1::setResizeHandler(std::function<void()> handler)
{
    resizeHandler_ = std::move(handler);
}

void TForm1::coverTimedOut()
{
    coverTimer_->stop();
    coverCaption_->setText(QStringLiteral("网络连接失败，请检查网络！"));
    coverHint_->setText(QStringLiteral(" 如果网络正常，请检查是否有系统防火墙或其他安全软件拦截"));
    coverAddress_->setText(QLatin1Char(' ') + config_.pageAddress);
    explainCover();
}

void TForm1::explainCover()
{
    // The texts above are the same for every cause; the log tells them apart.
    if (!coverVisible())
        return;
    const QString reason = coverReason_.text();
    qWarning().noquote() << "the start-up cover is still shown:" << reason;
    if (config_.debug)
        coverAddress_->setText(QLatin1Char(' ') + config_.pageAddress + QStringLiteral("\n ") +
                               reason);
}

void TForm1::setCoverNote(const QString& text)
{
    coverNote_->setText(text);
    coverNote_->setVisible(!text.isEmpty());
}

void TForm1::browserFocused()
{
    if (inputPanel_->isVisible() && keySink_->isVisible() && keySink_->isEnabled())
        keySink_->setFocus();
}

void TForm1::bringToFront()
{
    raise();
    activateWindow();
    activationTries_ = 0;
    activationTimer_->start();
}

void TForm1::activationTick()
{
    platform::x11::Display* x = QGuiApplication::platformName() == QLatin1String("xcb")
                                    ? platform::x11::Display::instance()
                                    : nullptr;
    const auto id = static_cast<platform::x11::WindowId>(winId());
    // The window manager's word on activity: the toolkit hears of it late, or not at all.
    const bool active = isActiveWindow() || (x && x->activeWindow() == id);
    if (!isVisible() || (active && !maximizePending_) || ++activationTries_ > 30) {
        maximizePending_ = false;
        activationTimer_->stop();
        return;
    }
    // Asked only of a managed window (requests before are dropped), never of a minimised one
    // (that undoes a minimise); the maximise once: _NET_WM_STATE may be the toolkit's own.
    if (!x || x->isIconic(id) || !x->isViewable(id))
        return;
    if (std::exchange(maximizePending_, false))
        x->setMaximized(id, true);
    if (!active)
        x->activate(id);
}

void TForm1::keepMaximizedWhenShown()
{
    maximizePending_ = true;
}

void TForm1::updateKeyboardGrab()
{
    const bool wanted = config_.fullScreen && isVisible() && isFullScreen() && isActiveWindow();
    QWindow* handle = windowHandle();
    if (wanted == keyboardGrabbed_ || !handle)
        return;
    // The window's own grab, not QWidget::grabKeyboard: keys still go to the focused widget.
    const bool done = handle->setKeyboardGrabEnabled(wanted);
    keyboardGrabbed_ = wanted && done;
    qInfo().noquote() << "keyboard grab" << (keyboardGrabbed_ ? "taken" : "released");
}

void TForm1::keepKioskFullScreen()
{
    if (!kiosk_ || !isVisible() || isMinimized() || kioskTries_ >= 10)
        return;
    platform::x11::Display* x = QGuiApplication::platformName() == QLatin1String("xcb")
                                    ? platform::x11::Display::instance()
                                    : nullptr;
    if (!x)
        return;
    const auto id = static_cast<platform::x11::WindowId>(winId());
    const bool managed = x->windowManagerRunning();
    const QRect whole = screen() ? screen()->geometry() : QRect();
    if (managed ? x->hasNetWmState(id, "_NET_WM_STATE_FULLSCREEN") : geometry() == whole)
        return;
    ++kioskTries_;
    qInfo() << "kiosk: asking for full screen again";
    kioskApplying_ = true;
    if (isFullScreen())
        setWindowState(windowState() & ~Qt::WindowFullScreen);
    setWindowState(windowState() | Qt::WindowFullScreen);
    kioskApplying_ = false;
    // Without a window manager nobody acts on the full-screen state: the window takes the
    // screen itself.
    if (!managed && whole.isValid())
        setGeometry(whole);
}

void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (kiosk_)
        QTimer::singleShot(0, this, &TForm1::keepKioskFullScreen);
}

void TForm1::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // The native window the full-screen start asked for is replaced once the browser's
    // surface arrives, and the replacement comes up normal: a change the window system
    // reports (not one the page made) brings the kiosk back to full screen. The page leaving
    // full screen itself ("还原窗口", "wsNormal") ends the kiosk's hold.
    if (event->type() == QEvent::WindowStateChange && kiosk_ && !kioskApplying_ &&
        !isFullScreen()) {
        if (!event->spontaneous())
            kiosk_ = false;
        else if (!isMinimized())
            QTimer::singleShot(0, this, &TForm1::keepKioskFullScreen);
    }
    if (event->type() == QEvent::ActivationChange || event->type() == QEvent::WindowStateChange)
        updateKeyboardGrab();
    // A minimise (the page's, the user's) ends the asking for activation.
    if (event->type() == QEvent::WindowStateChange && isMinimized())
        activationTimer_->stop();
}

void TForm1::hideEvent(QHideEvent* event)
{
    QMainWindow::hideEvent(event);
    updateKeyboardGrab();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (closeHandler_) {
        closeHandler_(event);
        return;
    }
    event->accept();
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (resizeHandler_)
        resizeHandler_();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == focusProxy_ && event->type() == QEvent::FocusIn)
        QTimer::singleShot(0, this, [this] { browserFocused(); });
    return QMainWindow::eventFilter(watched, event);
}

} // namespace posshell::app
