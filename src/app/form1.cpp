#include "app/form1.h"

#include "app/reload_keys.h"
#include "app/webpage.h"
#include "app/window_return.h"
#include "bridge/textops.h"
#include "platform/x11_windows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QWindow>
#include <QScreen>
#include <QShowEvent>
#include <QShortcut>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include <algorithm>
#include <utility>

namespace posshell::app {
namespace {

void applyBrowserSettings(QWebEngineSettings* s)
{
    using A = QWebEngineSettings;
    s->setAttribute(A::JavascriptEnabled, true);
    s->setAttribute(A::JavascriptCanOpenWindows, true);
    s->setAttribute(A::JavascriptCanAccessClipboard, true);
    s->setAttribute(A::JavascriptCanPaste, true);
    s->setAttribute(A::LocalContentCanAccessRemoteUrls, true);
    s->setAttribute(A::LocalContentCanAccessFileUrls, true);
    s->setAttribute(A::LocalStorageEnabled, true);
    s->setAttribute(A::WebGLEnabled, true);
    s->setAttribute(A::PluginsEnabled, true);
    s->setAttribute(A::AutoLoadImages, true);
    s->setAttribute(A::AllowRunningInsecureContent, true);
    s->setAttribute(A::FocusOnNavigationEnabled, true);
    s->setAttribute(A::LinksIncludedInFocusChain, true);
    s->setAttribute(A::SpatialNavigationEnabled, false);
    s->setAttribute(A::ShowScrollBars, true);
}

} // namespace

TForm1::TForm1(Config config, QWebEngineProfile* profile)
    : config_(std::move(config)), qvIni_(config_.qvIniPath), posIni_(config_.posIniPath),
      origins_(TrustedOrigins::fromIni(config_.pageAddress, posIni_)), console_(*this),
      dialogs_(*this)
{
    setWindowTitle(ApplicationTitle);
    resize(517, 439);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* stackHost = new QWidget(central);
    auto* stack = new QStackedLayout(stackHost);
    stack->setStackingMode(QStackedLayout::StackAll);

    Chromium1 = new QWebEngineView(stackHost);
    Chromium1Page = new TChromiumPage(profile, Chromium1);
    Chromium1->setPage(Chromium1Page);
    Chromium1->setContextMenuPolicy(Qt::NoContextMenu); // Chromium1BeforeContextMenu
    applyBrowserSettings(Chromium1Page->settings());
    Chromium1Page->scripts().insert(agent_.scripts());
    // With the same-origin rule off every frame has the top page's powers: only trusted
    // documents may load. With it on, a frame of another origin is walled off by the browser
    // and its commands are refused by origin. Either way no frame of a trusted origin loads
    // under a top document of another origin.
    guard_ = std::make_unique<FrameGuard>(origins_, !config_.webSecurity,
                                          [this] { return topTrusted(); });
    Chromium1Page->setUrlRequestInterceptor(guard_.get());

    Panel3 = new QWidget(stackHost);
    Panel3->setAutoFillBackground(true);
    QPalette pal = Panel3->palette();
    pal.setColor(QPalette::Window, Qt::white);
    Panel3->setPalette(pal);
    auto* coverLayout = new QVBoxLayout(Panel3);
    Panel3Caption = new QLabel(QStringLiteral("系统启动中......"), Panel3);
    Panel3Caption->setAlignment(Qt::AlignCenter);
    QFont coverFont(QStringLiteral("宋体"));
    coverFont.setPixelSize(12);
    Panel3Caption->setFont(coverFont);
    Panel3Caption->setStyleSheet(QStringLiteral("color: black;"));
    Label2 = new QLabel(Panel3);
    Label2->setStyleSheet(QStringLiteral("color: maroon;"));
    Label3 = new QLabel(Panel3);
    Label3->setStyleSheet(QStringLiteral("color: maroon;"));
    Label3->setTextInteractionFlags(Qt::TextSelectableByMouse);
    CoverNote = new QLabel(Panel3);
    CoverNote->setObjectName(QStringLiteral("CoverNote"));
    CoverNote->setStyleSheet(QStringLiteral("color: maroon;"));
    CoverNote->setAlignment(Qt::AlignCenter);
    CoverNote->setWordWrap(true);
    CoverNote->hide();
    coverLayout->addWidget(CoverNote);
    coverLayout->addWidget(Panel3Caption, 1);
    coverLayout->addWidget(Label2, 0, Qt::AlignLeft | Qt::AlignBottom);
    coverLayout->addWidget(Label3, 0, Qt::AlignLeft | Qt::AlignBottom);

    stack->addWidget(Chromium1);
    stack->addWidget(Panel3);
    stack->setCurrentWidget(Panel3);
    Panel3->raise();

    // The input panel: the text box and the one-pixel key sink on a black strip, the prompt
    // beside them.
    Panel1 = new QWidget(central);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(48);
    Panel1->setAutoFillBackground(true);
    QPalette black = Panel1->palette();
    black.setColor(QPalette::Window, Qt::black);
    black.setColor(QPalette::WindowText, Qt::white);
    Panel1->setPalette(black);
    auto* panelRow = new QHBoxLayout(Panel1);
    panelRow->setContentsMargins(0, 0, 0, 0);
    panelRow->setSpacing(0);
    Panel2 = new QWidget(Panel1);
    Panel2->setFixedWidth(200);
    Edit1 = new QLineEdit(Panel2);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(8, 6, 181, 35);
    Edit1->setFrame(false);
    QFont editFont = Edit1->font();
    editFont.setPixelSize(24);
    Edit1->setFont(editFont);
    Edit2 = new QLineEdit(Panel2);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setGeometry(187, 6, 1, 35);
    Edit2->setFrame(false);
    Label1 = new QLabel(Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont labelFont = Label1->font();
    labelFont.setPixelSize(19);
    Label1->setFont(labelFont);
    Label1->setStyleSheet(QStringLiteral("color: yellow; background: transparent;"));
    panelRow->addWidget(Panel2);
    panelRow->addWidget(Label1, 1);
    Panel1->hide();

    column->addWidget(stackHost, 1);
    column->addWidget(Panel1);
    setCentralWidget(central);

    TextTrayIcon1 = new TTextTrayIcon(this);
    // Tray events call the page back like any command: after the running one has ended.
    TextTrayIcon1->onShow = [this] {
        commands().post([this] { runPageScript(QStringLiteral("ON_Tray_Show_Event()")); });
    };
    TextTrayIcon1->onExit = [this] {
        commands().post([this] { runPageScript(QStringLiteral("ON_Tray_Exit_Event()")); });
    };
    TextTrayIcon1->onDoubleClick = [this] {
        setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
        bringToFront();
    };
    new WindowReturn(this);
    kiosk_ = config_.fullScreen;
    activationTimer_ = new QTimer(this);
    activationTimer_->setInterval(100);
    connect(activationTimer_, &QTimer::timeout, this, &TForm1::activationTick);

    Timer2 = new QTimer(this);
    Timer2->setInterval(10000);
    connect(Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
    Timer2->start();

    RetryTimer = new QTimer(this);
    RetryTimer->setSingleShot(true);
    connect(RetryTimer, &QTimer::timeout, this, &TForm1::loadPage);
    // Only while the cover is up: afterwards F5 is the page's own key, or its hot key.
    RetryShortcut = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(RetryShortcut, &QShortcut::activated, this, [this] {
        if (coverVisible())
            loadPage();
    });
    // A page developer reloads with F5 or Ctrl+R at any time.
    if (config_.debug) {
        RetryShortcut->setEnabled(false);
        new ReloadKeys(this, [this] {
            if (coverVisible()) {
                loadPage();
            } else {
                qInfo().noquote() << "reloading the page (调试模式)";
                Chromium1Page->triggerAction(QWebEnginePage::ReloadAndBypassCache);
            }
        });
    }

    console_.setErrorReporter([this](const QString& text) { showMessage(text); });
    dialogs_.setMessageBox([this](const QString& text) { showMessage(text); });

    Chromium1Page->setConsoleHandler(
        [this](const QString& text, const QString&) { Chromium1ConsoleMessage(text); });
    Chromium1Page->setDialogHandler(
        [this](const QString& text, const QUrl& origin) { Chromium1Jsdialog(text, origin); });
    if (QWidget* proxy = Chromium1->focusProxy()) {
        focusProxy_ = proxy;
        proxy->installEventFilter(this);
    }
    connect(Chromium1Page, &QWebEnginePage::loadingChanged, this, &TForm1::pageLoadingChanged);
    connect(Chromium1Page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        qInfo().noquote() << "page load finished:" << (ok ? "ok" : "failed")
                          << Chromium1Page->url().toString();
        if (kiosk_)
            keepKioskFullScreen();
        // A new document gets a new focus proxy widget from the view.
        if (QWidget* proxy = Chromium1->focusProxy(); proxy && proxy != focusProxy_) {
            focusProxy_ = proxy;
            proxy->installEventFilter(this);
        }
    });

    if (config_.debug)
        openDevTools();
}

TForm1::~TForm1()
{
    delete devTools_.data();
}

void TForm1::loadPage()
{
    RetryTimer->stop();
    const QString& address =
        config_.resumeAddress.isEmpty() ? config_.pageAddress : config_.resumeAddress;
    qInfo().noquote() << "loading page" << address;
    Chromium1->load(QUrl(address));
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
        if (coverVisible() && !Timer2->isActive())
            explainCover();
    }
    if (info.status() == Info::LoadSucceededStatus && !serverError) {
        retryDelayMs_ = FirstRetryMs;
        RetryTimer->stop();
        // A page shipped with the program commands nothing, so it cannot lift the cover itself.
        if (info.url().scheme() == QLatin1String("qrc"))
            hideCover();
        return;
    }
    if (info.status() != Info::LoadFailedStatus && !serverError)
        return;
    // Once the page has lifted the cover, loading and reloading are its own business.
    if (!coverVisible() || RetryTimer->isActive())
        return;
    // The page the shell was on before it died may be gone: the next try is the configured one.
    config_.resumeAddress.clear();
    // The browser's error text may hold its error page's markup: the log gets the reason alone.
    qWarning().noquote() << "page load failed:" << coverReason_.text() << "(" << info.errorCode()
                         << "); trying again in" << retryDelayMs_ / 1000 << "s";
    RetryTimer->start(retryDelayMs_);
    retryDelayMs_ = std::min(retryDelayMs_ * 2, LastRetryMs);
}

bool TForm1::topTrusted() const
{
    // The address changes when a navigation commits, before the new document reports: it vetoes
    // in that moment. It never makes a document trusted.
    return topTrusted_ && origins_.isTrusted(Chromium1Page->url());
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
        Chromium1Page->runJavaScript(script, QWebEngineScript::MainWorld);
    } else {
        Chromium1Page->runJavaScript(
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

void TForm1::Chromium1ConsoleMessage(const QString& text)
{
    if (auto report = agent_.parseReport(text)) {
        FrameAgent::Report r = *report;
        if (r.top)
            topDocumentArrived(r);
        commands().post([this, r] { Chromium1AddressChange(r); });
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

void TForm1::Chromium1Jsdialog(const QString& text, const QUrl& securityOrigin)
{
    commands().post([this, text, securityOrigin, onArrival = topTrusted()] {
        if (!takesCommandFrom(TrustedOrigins::originText(securityOrigin), onArrival,
                              QStringLiteral("dialog command")))
            return;
        dialogs_.processCommandText(text);
    });
}

void TForm1::Chromium1AddressChange(const FrameAgent::Report& frame)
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
    if (Panel3->isHidden())
        return;
    Panel3->hide();
    RetryShortcut->setEnabled(false);
    if (auto* stack = qobject_cast<QStackedLayout*>(Chromium1->parentWidget()->layout()))
        stack->setCurrentWidget(Chromium1);
}

bool TForm1::coverVisible() const
{
    return !Panel3->isHidden();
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
    auto* page = new QWebEnginePage(Chromium1Page->profile(), view);
    view->setPage(page);
    layout->addWidget(view);
    Chromium1Page->setDevToolsPage(page);
    window->resize(900, 600);
    window->show();
    devTools_ = window;
}

void TForm1::showMessage(const QString& text, const QString& caption)
{
    QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Ok, this);
    box.exec();
}

void TForm1::Timer2Timer()
{
    Timer2->stop();
    Panel3Caption->setText(QStringLiteral("网络连接失败，请检查网络！"));
    Label2->setText(QStringLiteral(" 如果网络正常，请检查是否有系统防火墙或其他安全软件拦截"));
    Label3->setText(QLatin1Char(' ') + config_.pageAddress);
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
        Label3->setText(QLatin1Char(' ') + config_.pageAddress + QStringLiteral("\n ") + reason);
}

void TForm1::setCoverNote(const QString& text)
{
    CoverNote->setText(text);
    CoverNote->setVisible(!text.isEmpty());
}

void TForm1::Chromium1GotFocus()
{
    if (Panel1->isVisible() && Edit2->isVisible() && Edit2->isEnabled())
        Edit2->setFocus();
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
    if (onFormClose) {
        onFormClose(event);
        return;
    }
    event->accept();
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (onFormResize)
        onFormResize();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == focusProxy_ && event->type() == QEvent::FocusIn)
        QTimer::singleShot(0, this, [this] { Chromium1GotFocus(); });
    return QMainWindow::eventFilter(watched, event);
}

} // namespace posshell::app
