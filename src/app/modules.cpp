#include "app/modules.h"

#include "app/config.h"
#include "app/form1.h"
#include "app/webpage.h"
#include "commands/module.h"
#include "db/module.h"
#include "devices/module.h"
#include "input/module.h"
#include "mqtt/module.h"
#include "net/module.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/x11_windows.h"
#include "print/module.h"
#include "report/designer/designer.h"
#include "system/module.h"
#include "system/program_window.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputDialog>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

#include <map>

namespace posshell::app {
namespace {

// A module's view of the main window, with the host's part (boxes, title, browser area) answered
// by the window itself.
template <class View> class FormView : public View {
public:
    explicit FormView(TForm1& form) : form_(form) {}

    void showMessage(const QString& text, const QString& caption) override
    {
        form_.showMessage(text, caption);
    }
    void showError(const QString& text, const QString& caption) override
    {
        form_.showError(text, caption);
    }
    QString applicationTitle() const override { return form_.applicationTitle(); }
    QRect browserArea() const override { return form_.browserArea(); }

protected:
    TForm1& form_;
};

// The main window as the window, tray and diagnostics commands see it.
class FormControl : public FormView<commands::MainWindowControl> {
public:
    explicit FormControl(TForm1& form) : FormView(form)
    {
        minimizeCheck_.setInterval(50);
        QObject::connect(&minimizeCheck_, &QTimer::timeout, [this] { checkMinimized(); });
    }

    QMainWindow& window() override { return form_; }
    void setTrayText(const QString& text) override { form_.trayIcon().setText(text); }
    void setTrayHint(const QString& hint) override { form_.trayIcon().setHint(hint); }
    void setTrayShowHint(bool on) override { form_.trayIcon().setShowHint(on); }
    void setTrayVisible(bool on) override { form_.trayIcon().setVisible(on); }
    void hideCover() override { form_.hideCover(); }
    void openDevTools() override { form_.openDevTools(); }
    std::optional<QString> askText(const QString& caption, const QString& prompt) override
    {
        bool ok = false;
        QString text =
            QInputDialog::getText(&form_, caption, prompt, QLineEdit::Normal, QString(), &ok);
        if (!ok)
            return std::nullopt;
        return text;
    }
    void setCloseHandler(std::function<void(QCloseEvent*)> handler) override
    {
        form_.setCloseHandler(std::move(handler));
    }
    void setResizeHandler(std::function<void()> handler) override
    {
        form_.setResizeHandler(std::move(handler));
    }
    bool trayShown() override
    {
        return form_.trayIcon().isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
    }
    void whenMinimized(std::function<void()> hide) override
    {
        platform::x11::Display* x = display();
        if (!x || !x->windowManagerRunning()) {
            hide();
            return;
        }
        // The window manager's answer (WM_STATE iconic on the workspace shown) is awaited for
        // a few seconds; a window it never minimises stays where it is.
        hide_ = std::move(hide);
        waited_ = 0;
        minimizeCheck_.start();
    }
    void bringToFront() override { form_.bringToFront(); }
    void prepareToShow() override
    {
        if (platform::x11::Display* x = display()) {
            const auto id = static_cast<platform::x11::WindowId>(form_.winId());
            x->removeNetWmState(id, "_NET_WM_STATE_HIDDEN");
        }
    }
    void keepMaximized() override { form_.keepMaximizedWhenShown(); }
    void undoMaximize() override
    {
        if (platform::x11::Display* x = display())
            x->setMaximized(static_cast<platform::x11::WindowId>(form_.winId()), false);
        else
            commands::MainWindowControl::undoMaximize();
    }
    void setFrameFunctions(bool minimize, bool maximize) override
    {
        if (platform::x11::Display* x = display())
            x->setFrameFunctions(static_cast<platform::x11::WindowId>(form_.winId()), minimize,
                                 maximize);
    }
    // exit, not quit: quit would send every window a close event once more. Commands queued
    // behind the one ending the application never start.
    void quitApplication() override
    {
        form_.commands().close();
        QCoreApplication::exit(0);
    }
    void terminateOwnProcesses() override
    {
        platform::terminateProcessesByPath(platform::executablePath());
    }

private:
    void checkMinimized()
    {
        platform::x11::Display* x = display();
        const auto id = static_cast<platform::x11::WindowId>(form_.winId());
        if (!x || !form_.isVisible() || !form_.isMinimized() || ++waited_ > 60) {
            minimizeCheck_.stop();
            return;
        }
        if (!x->isIconic(id))
            return;
        minimizeCheck_.stop();
        if (x->onCurrentWorkspace(id) && hide_)
            hide_();
    }

    static platform::x11::Display* display()
    {
        return QGuiApplication::platformName() == QLatin1String("xcb")
                   ? platform::x11::Display::instance()
                   : nullptr;
    }

    QTimer minimizeCheck_;
    std::function<void()> hide_;
    int waited_ = 0;
};

// The report designer for "设计" and "调试".
print::DesignerRunner designerRunner()
{
    return [](report::ReportEngine& engine, const QString& file,
              const report::designer::DesignerHooks& hooks) {
        report::designer::runDesigner(engine, file, hooks);
    };
}

// The main window as the print command sees it: hidden during the preview, boxes over it.
class PrintWindowAdapter : public FormView<print::PrintWindow> {
public:
    using FormView::FormView;

    void hideMainWindow() override { form_.hide(); }
    void showMainWindow() override { form_.show(); }
    QWidget* mainWidget() override { return &form_; }
};

// The main window as the process, embedding and window-message commands see it.
class FormProgramWindow : public FormView<system::ProgramWindow> {
public:
    using FormView::FormView;

    std::uint32_t nativeWindow() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            return 0;
        return static_cast<std::uint32_t>(form_.winId());
    }
    // The orderly end without the close handling ("APP_Terminate"): quit would close the
    // windows first, running the page's close template and the close action. Commands queued
    // behind it never start.
    void quitApplication() override
    {
        form_.commands().close();
        QCoreApplication::exit(0);
    }
};

// The main window and its browser profile as the local servers and downloads see them.
class NetControl : public FormView<net::NetWindow> {
public:
    using FormView::FormView;
    ~NetControl() override { watchDownloads({}); }

    void watchDownloads(std::function<void(const net::BrowserDownload&)> report) override
    {
        QObject::disconnect(requested_);
        report_ = std::move(report);
        if (!report_)
            return;
        requested_ =
            QObject::connect(form_.browserPage()->profile(), &QWebEngineProfile::downloadRequested,
                             &form_, [this](QWebEngineDownloadRequest* d) { requested(d); });
    }

private:
    void requested(QWebEngineDownloadRequest* download)
    {
        const QString suggested =
            QDir(download->downloadDirectory()).filePath(download->downloadFileName());
        const QString path = QFileDialog::getSaveFileName(&form_, QString(), suggested);
        if (path.isEmpty()) {
            download->cancel();
            report(download);
            return;
        }
        const QFileInfo target(path);
        download->setDownloadDirectory(target.absolutePath());
        download->setDownloadFileName(target.fileName());
        auto changed = [this, download] { report(download); };
        QObject::connect(download, &QWebEngineDownloadRequest::receivedBytesChanged, &form_,
                         changed);
        QObject::connect(download, &QWebEngineDownloadRequest::stateChanged, &form_, changed);
        download->accept();
    }

    void report(QWebEngineDownloadRequest* download)
    {
        if (!report_)
            return;
        net::BrowserDownload state;
        state.id = download->id();
        if (download->isFinished())
            state.endTime =
                ends_.try_emplace(download->id(), QDateTime::currentDateTime()).first->second;
        state.receivedBytes = download->receivedBytes();
        state.fullPath = QDir(download->downloadDirectory()).filePath(download->downloadFileName());
        state.url = download->url();
        report_(state);
    }

    std::function<void(const net::BrowserDownload&)> report_;
    QMetaObject::Connection requested_;
    std::map<quint32, QDateTime> ends_; // the end time each finished download first reported
};

} // namespace

// What the application hands to modules' constructors; lives as long as the modules.
struct ModuleSet::Parts {
    explicit Parts(TForm1& form)
        : formControl(form), printWindow(form), programWindow(form), netControl(form)
    {}
    FormControl formControl;
    PrintWindowAdapter printWindow;
    FormProgramWindow programWindow;
    NetControl netControl;
};

ModuleSet::ModuleSet(TForm1& form)
    : form_(form), channels_{form.console(), form.dialogs()}, env_{form.posIni(),
                                                                   form.qvIni(),
                                                                   form.config().programFolder,
                                                                   platform::executablePath(),
                                                                   form.config().commandLine.mid(1),
                                                                   ProgramVersion,
                                                                   startPageServer()},
      parts_(std::make_unique<Parts>(form))
{
    // The default close closes the embedded program, which the system module keeps.
    add(std::make_unique<commands::Module>(parts_->formControl, [this] {
        if (auto* sys = find<system::Module>())
            sys->closeEmbeddedWindow();
    }));
    // The tray's "显示" and double click show the window natively too: a page whose
    // ON_Tray_Show_Event fails must not leave the till without its window.
    commands::WindowSettings& settings = find<commands::Module>()->settings();
    form.trayIcon().onShow = [&form, &settings] {
        settings.showWindow();
        // The page's callback is a tray event: it takes its turn in the command queue.
        form.commands().post(
            [&form] { form.runPageScript(QStringLiteral("ON_Tray_Show_Event()")); });
    };
    form.trayIcon().onDoubleClick = [&settings] { settings.showWindow(); };
    add(std::make_unique<system::Module>(&parts_->programWindow));
    add(std::make_unique<devices::Module>(form));
    add(std::make_unique<db::Module>());
    add(std::make_unique<mqtt::Module>());
    add(std::make_unique<input::Module>(form.inputPanel()));
    add(std::make_unique<print::Module>(parts_->printWindow, print::DownloadLimits{},
                                        designerRunner()));
    add(std::make_unique<net::Module>(parts_->netControl));
}

ModuleSet::~ModuleSet()
{
    form_.trayIcon().onShow = nullptr;
    form_.trayIcon().onDoubleClick = nullptr;
    channels_.unbindAll();
    // What waits in the command queue refers to the modules.
    form_.commands().dropPending();
    for (auto it = modules_.rbegin(); it != modules_.rend(); ++it)
        (*it)->shutdown();
    while (!modules_.empty())
        modules_.pop_back();
}

void ModuleSet::add(std::unique_ptr<bridge::Module> module)
{
    module->bind(channels_, form_, env_);
    modules_.push_back(std::move(module));
}

} // namespace posshell::app
