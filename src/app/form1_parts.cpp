// The main window's parts, made once by its constructor: the browser, the start-up cover, the
// input panel, and the timers and keys around the page's loading.

#include "app/form1.h"

#include "app/reload_keys.h"
#include "app/webpage.h"

#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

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

void TForm1::createBrowser(QWidget* host, QWebEngineProfile* profile)
{
    browser_ = new QWebEngineView(host);
    browser_->setObjectName(QStringLiteral("browser"));
    browserPage_ = new BrowserPage(profile, browser_);
    browser_->setPage(browserPage_);
    browser_->setContextMenuPolicy(Qt::NoContextMenu);
    applyBrowserSettings(browserPage_->settings());
    browserPage_->scripts().insert(agent_.scripts());
    // With the same-origin rule off every frame has the top page's powers: only trusted
    // documents may load. With it on, a frame of another origin is walled off by the browser
    // and its commands are refused by origin. Either way no frame of a trusted origin loads
    // under a top document of another origin.
    guard_ = std::make_unique<FrameGuard>(origins_, !config_.webSecurity,
                                          [this] { return topTrusted(); });
    browserPage_->setUrlRequestInterceptor(guard_.get());
}

// White, with "系统启动中......" in the middle; after the time-out the network texts and the
// page address at the bottom.
QWidget* TForm1::createCover(QWidget* host)
{
    cover_ = new QWidget(host);
    cover_->setObjectName(QStringLiteral("cover"));
    cover_->setAutoFillBackground(true);
    QPalette pal = cover_->palette();
    pal.setColor(QPalette::Window, Qt::white);
    cover_->setPalette(pal);
    auto* coverLayout = new QVBoxLayout(cover_);
    coverCaption_ = new QLabel(QStringLiteral("系统启动中......"), cover_);
    coverCaption_->setObjectName(QStringLiteral("coverCaption"));
    coverCaption_->setAlignment(Qt::AlignCenter);
    QFont coverFont(QStringLiteral("宋体"));
    coverFont.setPixelSize(12);
    coverCaption_->setFont(coverFont);
    coverCaption_->setStyleSheet(QStringLiteral("color: black;"));
    coverHint_ = new QLabel(cover_);
    coverHint_->setObjectName(QStringLiteral("coverHint"));
    coverHint_->setStyleSheet(QStringLiteral("color: maroon;"));
    coverAddress_ = new QLabel(cover_);
    coverAddress_->setObjectName(QStringLiteral("coverAddress"));
    coverAddress_->setStyleSheet(QStringLiteral("color: maroon;"));
    coverAddress_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    coverNote_ = new QLabel(cover_);
    coverNote_->setObjectName(QStringLiteral("coverNote"));
    coverNote_->setStyleSheet(QStringLiteral("color: maroon;"));
    coverNote_->setAlignment(Qt::AlignCenter);
    coverNote_->setWordWrap(true);
    coverNote_->hide();
    coverLayout->addWidget(coverNote_);
    coverLayout->addWidget(coverCaption_, 1);
    coverLayout->addWidget(coverHint_, 0, Qt::AlignLeft | Qt::AlignBottom);
    coverLayout->addWidget(coverAddress_, 0, Qt::AlignLeft | Qt::AlignBottom);
    return cover_;
}

// The text box and the one-pixel key sink on a black strip, the prompt beside them; hidden
// until the page shows it.
QWidget* TForm1::createInputPanel(QWidget* host)
{
    inputPanel_ = new QWidget(host);
    inputPanel_->setObjectName(QStringLiteral("inputPanel"));
    inputPanel_->setFixedHeight(48);
    inputPanel_->setAutoFillBackground(true);
    QPalette black = inputPanel_->palette();
    black.setColor(QPalette::Window, Qt::black);
    black.setColor(QPalette::WindowText, Qt::white);
    inputPanel_->setPalette(black);
    auto* panelRow = new QHBoxLayout(inputPanel_);
    panelRow->setContentsMargins(0, 0, 0, 0);
    panelRow->setSpacing(0);
    inputBoxes_ = new QWidget(inputPanel_);
    inputBoxes_->setFixedWidth(200);
    textBox_ = new QLineEdit(inputBoxes_);
    textBox_->setObjectName(QStringLiteral("textBox"));
    textBox_->setGeometry(8, 6, 181, 35);
    textBox_->setFrame(false);
    QFont editFont = textBox_->font();
    editFont.setPixelSize(24);
    textBox_->setFont(editFont);
    keySink_ = new QLineEdit(inputBoxes_);
    keySink_->setObjectName(QStringLiteral("keySink"));
    keySink_->setGeometry(187, 6, 1, 35);
    keySink_->setFrame(false);
    promptLabel_ = new QLabel(inputPanel_);
    promptLabel_->setObjectName(QStringLiteral("promptLabel"));
    promptLabel_->setWordWrap(true);
    promptLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont labelFont = promptLabel_->font();
    labelFont.setPixelSize(19);
    promptLabel_->setFont(labelFont);
    promptLabel_->setStyleSheet(QStringLiteral("color: yellow; background: transparent;"));
    panelRow->addWidget(inputBoxes_);
    panelRow->addWidget(promptLabel_, 1);
    inputPanel_->hide();
    return inputPanel_;
}

// The cover's time-out, the retries of a page that failed to load, and the keys that load it.
void TForm1::createTimersAndKeys()
{
    coverTimer_ = new QTimer(this);
    coverTimer_->setObjectName(QStringLiteral("coverTimer"));
    coverTimer_->setInterval(CoverTimeoutMs);
    connect(coverTimer_, &QTimer::timeout, this, &TForm1::coverTimedOut);
    coverTimer_->start();

    retryTimer_ = new QTimer(this);
    retryTimer_->setObjectName(QStringLiteral("retryTimer"));
    retryTimer_->setSingleShot(true);
    connect(retryTimer_, &QTimer::timeout, this, &TForm1::loadPage);
    // Only while the cover is up: afterwards F5 is the page's own key, or its hot key.
    retryKey_ = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(retryKey_, &QShortcut::activated, this, [this] {
        if (coverVisible())
            loadPage();
    });
    // A page developer reloads with F5 or Ctrl+R at any time.
    if (config_.debug) {
        retryKey_->setEnabled(false);
        new ReloadKeys(this, [this] {
            if (coverVisible()) {
                loadPage();
            } else {
                qInfo().noquote() << "reloading the page (调试模式)";
                browserPage_->triggerAction(QWebEnginePage::ReloadAndBypassCache);
            }
        });
    }
}

} // namespace posshell::app
