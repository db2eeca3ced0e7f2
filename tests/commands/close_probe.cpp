// Helper program for the process tests.
//   close_probe wait      : waits until it is killed.
//   close_probe close N   : waits until N copies of itself run (itself included), then closes
//                           its main window with the default close action, which ends every
//                           other copy of the same user; exits 0 when the close then asked the
//                           application to quit, 3 otherwise.
#include "commands/module.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "support/recording_page.h"

#include <QApplication>
#include <QCloseEvent>
#include <QInputDialog>
#include <QMainWindow>
#include <QThread>

#include <unistd.h>

#include <cstring>

namespace {

using namespace posshell;

class ProbeWindow : public QMainWindow, public commands::MainWindowControl {
public:
    QMainWindow& window() override { return *this; }
    void setTrayText(const QString&) override {}
    void setTrayHint(const QString&) override {}
    void setTrayShowHint(bool) override {}
    void setTrayVisible(bool) override {}
    bool trayShown() override { return false; }
    void hideCover() override {}
    void openDevTools() override {}
    void showMessage(const QString&, const QString&) override {}
    std::optional<QString> askText(const QString&, const QString&) override { return {}; }
    void setCloseHandler(std::function<void(QCloseEvent*)> h) override { onClose = std::move(h); }
    void setResizeHandler(std::function<void()>) override {}
    void quitApplication() override { quitRequested = true; }
    void terminateOwnProcesses() override
    {
        platform::terminateProcessesByPath(platform::executablePath());
    }
    std::function<void(QCloseEvent*)> onClose;
    bool quitRequested = false;

protected:
    void closeEvent(QCloseEvent* e) override
    {
        if (onClose)
            onClose(e);
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "wait") == 0) {
        for (;;)
            ::pause();
    }
    if (argc < 3 || std::strcmp(argv[1], "close") != 0)
        return 2;
    const size_t copies = static_cast<size_t>(std::atoi(argv[2]));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    for (int i = 0; i < 500; ++i) {
        if (platform::processesByPath(platform::executablePath()).size() >= copies)
            break;
        QThread::msleep(20);
    }
    test::RecordingPage page;
    bridge::ConsoleChannel console(page);
    bridge::DialogChannel dialogs(page);
    platform::IniFile pos(QStringLiteral("/nonexistent/pos.ini"));
    platform::IniFile qv(QStringLiteral("/nonexistent/qv.ini"));
    ProbeWindow w;
    bridge::Environment env{pos, qv, {}, {}, {}, {}, {}};
    commands::Module module(w);
    bridge::Channels channels{console, dialogs};
    module.bind(channels, page, env);
    w.show();
    dialogs.processCommandText(QStringLiteral(R"(cmd_body={"cmd":"close"})"));
    return w.quitRequested ? 0 : 3;
}
