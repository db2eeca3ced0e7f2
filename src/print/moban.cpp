/*
 * Runs the template market window: a maximized dialog whose web view loads a signed market address
 * and stays behind a black cover until the page reports complete and carries the market marker.
 * Every navigation and every request on the private scheme passes through beforeNavigate, which
 * cancels it and, for template links, queues takeTemplateLink on the event loop. That method
 * checks the title, may ask before replacing a file, downloads while the progress panel is shown
 * and, on success, records the path, optionally writes the default template and closes with
 * Chk_exit checked. Closing sets the shared cancel flag, ending a running download. New windows
 * stay refused until seven seconds after the cover comes down.
 */
#include "print/moban.h"
#include "print/names.h"

#include "platform/http_client.h"
#include "platform/inifile.h"

#include <QCheckBox>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

namespace posshell::print {

void registerMarketScheme()
{
    // Path syntax gives the scheme's links no host part; the registration must happen before the
    // application object exists.
    QWebEngineUrlScheme scheme("kvrx");
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    scheme.setFlags(QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

// Links of the private scheme never reach the browser's network: the browser hands them here,
// and they go to the window as the navigation that they are.
class MarketSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    // Parented to the form, so the handler is deleted with it.
    MarketSchemeHandler(TFRM_MoBan& form) : QWebEngineUrlSchemeHandler(&form), form_(form) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        // The return value is not used: every private request is aborted below, and nothing of it
        // is ever loaded.
        form_.beforeNavigate(QString::fromUtf8(job->requestUrl().toEncoded()));
        job->fail(QWebEngineUrlRequestJob::RequestAborted);
    }

private:
    TFRM_MoBan& form_;
};

// The market page: private links go to the window, new windows wait for its permission.
class MarketPage : public QWebEnginePage {
public:
    MarketPage(QWebEngineProfile* profile, TFRM_MoBan& form)
        : QWebEnginePage(profile, &form), form_(form)
    {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override
    {
        // beforeNavigate answers true to cancel, so its negation is the acceptance; an address
        // without the private scheme gets false and loads normally.
        return !form_.beforeNavigate(QString::fromUtf8(url.toEncoded()));
    }
    QWebEnginePage* createWindow(WebWindowType) override
    {
        // A null page tells the browser that no window opens.
        if (form_.refusesNewWindow())
            return nullptr;
        // A popup is a top-level view of its own that deletes itself when closed; its page shares
        // the profile and this form, so its links and popups follow the same rules.
        auto* view = new QWebEngineView();
        view->setAttribute(Qt::WA_DeleteOnClose);
        auto* page = new MarketPage(profile(), form_);
        // The page belongs to the view and goes with it.
        page->setParent(view);
        view->setPage(page);
        view->resize(form_.size());
        view->show();
        return page;
    }

private:
    TFRM_MoBan& form_;
};

TFRM_MoBan::TFRM_MoBan(TemplateServices services, MessageSink message,
                       std::function<bool(const QString&)> askReplace, DownloadLimits limits)
    : QDialog(nullptr, Qt::Window), services_(std::move(services)), message_(std::move(message)),
      askReplace_(std::move(askReplace)), limits_(limits)
{
    // Qt::Window with no parent makes the dialog a top-level window.
    setWindowTitle(QStringLiteral("模板市场"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    marketView = new QWebEngineView(this);
    marketView->setContextMenuPolicy(Qt::NoContextMenu);
    // A profile of its own: the market's cookies and the private scheme stay out of the till's.
    profile_ = new QWebEngineProfile(this);
    // The handler only sees requests made through this profile.
    profile_->installUrlSchemeHandler("kvrx", new MarketSchemeHandler(*this));
    page_ = new MarketPage(profile_, *this);
    marketView->setPage(page_);
    layout->addWidget(marketView);

    // The cover lies over the whole view; resizeEvent keeps it the size of the window.
    coverPanel = new QWidget(this);
    coverPanel->setAutoFillBackground(true);
    coverPanel->setStyleSheet(QStringLiteral("background:black"));
    auto* cover = new QVBoxLayout(coverPanel);
    auto* opening = new QLabel(QStringLiteral("正在打开页面......"), coverPanel);
    opening->setStyleSheet(QStringLiteral("color:white;font-weight:bold"));
    opening->setAlignment(Qt::AlignCenter);
    auto* hint = new QLabel(QStringLiteral("  如果页面长时间无法打开，请检查您的网络是否正常！"),
                            coverPanel);
    hint->setStyleSheet(QStringLiteral("color:#00ff00"));
    cover->addWidget(opening, 1);
    cover->addWidget(hint);

    // A fixed 360 by 80 panel that resizeEvent keeps centred; its visibility is what downloading()
    // reports.
    progressPanel = new QWidget(this);
    progressPanel->setAutoFillBackground(true);
    auto* panel = new QVBoxLayout(progressPanel);
    statusLabel = new QLabel(QStringLiteral("正在下载模板......"), progressPanel);
    progressBar = new QProgressBar(progressPanel);
    progressBar->setTextVisible(false);
    panel->addWidget(statusLabel);
    panel->addWidget(progressBar);
    progressPanel->resize(360, 80);
    progressPanel->hide();

    // Never shown: it only carries the result for the caller.
    Chk_exit = new QCheckBox(QStringLiteral("有效退出"), this);
    Chk_exit->hide();

    // Polls the page's state twice a second until it is ready.
    readyTimer_ = new QTimer(this);
    readyTimer_->setInterval(500);
    connect(readyTimer_, &QTimer::timeout, this, [this] { checkPageReady(); });
    // Counts seconds once the cover is down; see countToNewWindows.
    newWindowTimer_ = new QTimer(this);
    newWindowTimer_->setInterval(1000);
    connect(newWindowTimer_, &QTimer::timeout, this, [this] { countToNewWindows(); });
    setWindowState(Qt::WindowMaximized);
}

TFRM_MoBan::~TFRM_MoBan()
{
    // Stopped first, so no timer callback runs while the form is being destroyed.
    readyTimer_->stop();
    newWindowTimer_->stop();
    // A page must go before its profile.
    delete page_;
}

bool TFRM_MoBan::coverShown() const
{
    // isHidden reflects an explicit hide, so this answers correctly even before the window is
    // first shown.
    return !coverPanel->isHidden();
}

bool TFRM_MoBan::downloading() const
{
    // The progress panel is shown exactly while takeTemplateLink downloads, which makes its
    // visibility the download state.
    return !progressPanel->isHidden();
}

void TFRM_MoBan::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only the first show loads the market; showing again keeps the page as it is.
    if (!shown_) {
        shown_ = true;
        openMarket();
    }
}

void TFRM_MoBan::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    coverPanel->setGeometry(rect());
    // With a 1920 by 1080 window the panel goes to (780, 500).
    progressPanel->move((width() - progressPanel->width()) / 2,
                        (height() - progressPanel->height()) / 2);
}

void TFRM_MoBan::openMarket()
{
    // bounded(9999999) yields a number from 0 to 9999998, combined with the current time by
    // marketRandomText.
    const int number = static_cast<int>(QRandomGenerator::global()->bounded(9999999));
    address_ = marketAddress(services_, userKey, templateId, templateType,
                             marketRandomText(QDateTime::currentDateTime(), number));
    marketView->load(QUrl(address_));
    // Raised above the view, which was added to the layout first.
    coverPanel->raise();
    readyTimer_->start();
}

void TFRM_MoBan::checkPageReady()
{
    // runJavaScript answers later; the flag keeps ticks from stacking new queries while one is
    // still open.
    if (checking_)
        return;
    checking_ = true;
    page_->runJavaScript(QStringLiteral("document.readyState"), [this](const QVariant& state) {
        // Not yet complete: clear the flag and try again on the next tick.
        if (state.toString() != QLatin1String("complete")) {
            checking_ = false;
            return;
        }
        // Polling ends here whatever the body holds; without the marker the cover stays up and no
        // further check is made.
        readyTimer_->stop();
        page_->runJavaScript(QStringLiteral("document.body ? document.body.outerHTML : ''"),
                             [this](const QVariant& html) {
                                 checking_ = false;
                                 if (html.toString().contains(MarketMarker)) {
                                     // Starts the count towards permitting new windows only once
                                     // the market page is recognised.
                                     newWindowTimer_->start();
                                     coverPanel->hide();
                                 }
                             });
    });
}

void TFRM_MoBan::countToNewWindows()
{
    // The seventh one-second tick makes ticks_ 7, the first value above 6.
    if (++ticks_ > 6) {
        permitted_ = true;
        newWindowTimer_->stop();
    }
}

bool TFRM_MoBan::beforeNavigate(const QString& address)
{
    // The scheme is looked for anywhere in the text, not only at its start.
    if (!address.contains(PrivateScheme))
        return false;
    // While a download runs a private link is neither taken nor followed.
    if (downloading())
        return true;
    // Only template links are acted on; any other private link is just cancelled.
    const QString decoded = decodeMarketLink(address);
    if (decoded.contains(TemplateLinkPrefix)) {
        // Handled after the browser's callback has returned: it may ask and download.
        QTimer::singleShot(0, this, [this, decoded] {
            // Checked again, because a link taken earlier may have started a download in the
            // meantime.
            if (!downloading())
                takeTemplateLink(decoded);
        });
    }
    return true;
}

void TFRM_MoBan::takeTemplateLink(const QString& decoded)
{
    QString text = decoded;
    // Every occurrence of the prefix is removed, leaving the name=value items.
    text.remove(TemplateLinkPrefix);
    // Stored before the title is checked, so a rejected link still leaves its items here.
    linkParams = splitLinkParams(text);
    const QString mb = linkParam(linkParams, link::Template);
    const QString title = linkParam(linkParams, link::Title);
    const QString makeDefault = linkParam(linkParams, link::MakeDefault);
    // The same rules as isPlainName: an empty title or one with a separator, a colon or ".." could
    // name a file outside the template folder, and is silently ignored.
    if (title.isEmpty() || title.contains(QLatin1Char('\\')) || title.contains(QLatin1Char('/')) ||
        title.contains(QLatin1Char(':')) || title.contains(QStringLiteral("..")))
        return;
    // With folder "/t" and title "A" the target is "/t/A.rmf".
    const QString path = templateFolder + QStringLiteral("/") + title + QStringLiteral(".rmf");
    // Without an askReplace function an existing file is replaced without asking; a No answer
    // leaves it.
    if (QFileInfo::exists(path) && askReplace_ && !askReplace_(title + text::ReplaceQuestion))
        return;
    // From here downloading() is true, so further private links are cancelled without being taken.
    progressPanel->show();
    progressPanel->raise();
    if (download(mb, path)) {
        templatePath = path;
        // Only the exact text "1" makes the template the default.
        if (makeDefault == QLatin1String("1")) {
            // The default lives in 配置.ini inside the template folder itself.
            platform::IniFile settings(templateFolder + QStringLiteral("/") +
                                       ini::TemplateSettingsFile);
            settings.writeString(ini::TemplateSection, ini::DefaultTemplate, title);
        }
        progressPanel->hide();
        Chk_exit->setChecked(true);
        // close runs closeEvent and sets the cancel flag, which does nothing once the download is
        // over.
        close();
        return;
    }
    // Ended by closing the window or by the shell quitting: nobody is there to be told.
    if (cancel_->load() || platform::http::transfersCancelled())
        return;
    statusLabel->setText(QStringLiteral("模板下载失败,请检查网络是否异常！"));
    // An empty sink leaves only the log line written by download.
    if (message_)
        message_(QStringLiteral("模板下载失败！            "));
    // Hiding the panel ends the download state, so links are taken again.
    progressPanel->hide();
}

void TFRM_MoBan::closeEvent(QCloseEvent* event)
{
    // Set before the base handler, so a download reading the shared flag stops as soon as
    // possible.
    cancel_->store(true);
    QDialog::closeEvent(event);
}

bool TFRM_MoBan::download(const QString& address, const QString& target)
{
    // -1 matches no announced total, so the first callback always sets the range.
    qint64 announced = -1;
    // Cleared at each start, so a flag left by an earlier close does not end this download.
    cancel_->store(false);
    const DownloadResult r = runDownload(
        this, {address, target, {}, cancel_}, limits_, [&, this](qint64 total, qint64 now) {
            if (total != announced) {
                announced = total;
                // The bar counts KiB: a total of 5000 bytes gives a range of 0 to 5; an unknown
                // total (0 or less) gives 0 to 0, which a QProgressBar shows as busy.
                progressBar->setRange(0, total > 0 ? static_cast<int>(total / 1024 + 1) : 0);
                // Painted at once, without waiting for the event loop.
                repaint();
            }
            // Values are capped at the range: 6000 bytes against a maximum of 5 shows 5.
            if (progressBar->maximum() > 0)
                progressBar->setValue(
                    static_cast<int>(std::min<qint64>(now / 1024, progressBar->maximum())));
        });
    if (!r.ok)
        qWarning().noquote() << "market template download from"
                             << platform::http::addressForLog(address) << "failed:" << r.error;
    return r.ok;
}

} // namespace posshell::print
