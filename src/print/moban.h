#pragma once
// The "模板市场" window: the market site in a second browser view, identified by a signed
// query; the site's "kvrx://moban/?" links are intercepted, the chosen template is downloaded
// into the customer's template folder (optionally made the default one) and the window closes,
// leaving Chk_exit checked and the link's items for the designer. Modal, main thread.

#include "print/form_update.h"
#include "print/market.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QLabel;
class QProgressBar;
class QTimer;
class QWebEngineProfile;
class QWebEngineView;
class QWidget;

namespace posshell::print {

class MarketPage;

// Makes "kvrx" a scheme the browser hands to the market window; call before the application
// object is created.
void registerMarketScheme();

// The template market window (see the file comment).
class TFRM_MoBan : public QDialog {
public:
    // askReplace: the system-modal Yes/No question; true for Yes.
    TFRM_MoBan(TemplateServices services, MessageSink message,
               std::function<bool(const QString& question)> askReplace, DownloadLimits limits = {});
    ~TFRM_MoBan() override;

    // Inputs, set before the window is shown.
    QString userKey;
    QString templateId;
    QString templateType = QStringLiteral("ReportMachine");
    QString templateFolder;

    // Outputs, read after the window closed.
    QCheckBox* Chk_exit = nullptr; // checked only when a template was downloaded
    QString templatePath;
    QStringList linkParams; // the last template link's name=value items

    // The address openMarket navigated to.
    const QString& marketAddressUsed() const { return address_; }
    bool coverShown() const;
    bool newWindowsAllowed() const { return permitted_; }
    bool downloading() const;

    // Before the view follows a link: true when the navigation must be cancelled.
    bool beforeNavigate(const QString& address);
    // When the page opens a window: true when the new window must be cancelled.
    bool refusesNewWindow() const { return !permitted_; }

    QWebEngineView* marketView = nullptr;
    QWidget* coverPanel = nullptr;
    QWidget* progressPanel = nullptr;
    QLabel* statusLabel = nullptr;
    QProgressBar* progressBar = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void openMarket();
    void checkPageReady();
    void countToNewWindows();
    void takeTemplateLink(const QString& decoded);
    bool download(const QString& address, const QString& target);

    TemplateServices services_;
    MessageSink message_;
    std::function<bool(const QString&)> askReplace_;
    DownloadLimits limits_;
    // Set when the window closes: a download in progress ends at once.
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
    QWebEngineProfile* profile_ = nullptr;
    MarketPage* page_ = nullptr;
    QTimer* readyTimer_ = nullptr;
    QTimer* newWindowTimer_ = nullptr;
    QString address_;
    bool shown_ = false;
    bool checking_ = false;
    bool permitted_ = false;
    int ticks_ = 0;
};

} // namespace posshell::print
