// The real shell on a till's desktop: its own Xvfb with openbox or xfwm4 and an X11 tray
// (trayer), checked through the X server's own view. A page served on loopback takes each step
// of the test as script and answers through beacons.

#include "desktop_session.h"
#include "loopback_http.h"
#include "platform/inifile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <functional>
#include <memory>

namespace posshell::test {
namespace {

const QString Title = QStringLiteral("desktop-test");

// The page: polls /step<n> for the next step's script, runs it, and says /done<n>.
const char* const PageHtml = R"HTML(<!DOCTYPE html><html><head><meta charset="utf-8"></head>
<body><script>
var n = 1;
function say(t) { fetch('/say?' + encodeURIComponent(t)); }
function con(t) { console.log(t); }
function dlg(o) { alert('cmd_body=' + JSON.stringify(o)); }
function ON_Tray_Show_Event() { say('tray-show'); }
function ON_Tray_Exit_Event() { say('tray-exit'); }
function poll() {
  fetch('/step' + n).then(function (r) {
    if (!r.ok) return;
    return r.text().then(function (t) {
      var k = n++;
      try { eval(t); } catch (e) { say('error ' + e); }
      say('done' + k);
    });
  }).catch(function () {}).then(function () { setTimeout(poll, 50); });
}
poll();
</script></body></html>)HTML";

// One shell on one desktop.
class DesktopShell {
public:
    DesktopShell(DesktopSession& desktop, const QTemporaryDir& dir, bool fullScreen)
        : desktop_(desktop), http_(requests_)
    {
        http_.setPage(QStringLiteral("/page.html"), QString::fromUtf8(PageHtml));
        const QString home = dir.filePath(QStringLiteral("home"));
        QDir().mkpath(home);
        platform::IniFile ini(QDir(home).filePath(QStringLiteral("pos.ini")));
        ini.writeString(QStringLiteral("系统设置"), QStringLiteral("url"),
                        http_.origin() + QStringLiteral("/page.html"));
        if (fullScreen)
            ini.writeString(QStringLiteral("系统设置"), QStringLiteral("full_screen"),
                            QStringLiteral("1"));
        log_ = dir.filePath(QStringLiteral("shell.log"));
        pid_ = spawnOnDisplay(
            {QStringLiteral(POSSHELL_BINARY)}, desktop.display(), log_,
            {QStringLiteral("POSSHELL_HOME=") + home,
             QStringLiteral("POSSHELL_STATE_DIR=") + dir.filePath(QStringLiteral("state")),
             QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX=1"), QStringLiteral("QT_QPA_PLATFORM=xcb"),
             QStringLiteral("QT_MESSAGE_PATTERN=%{time hh:mm:ss.zzz} %{message}")});
    }
    ~DesktopShell() { endProgram(pid_); }

    pid_t pid() const { return pid_; }
    QString log() const
    {
        QFile f(log_);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    bool said(const QString& beacon) const
    {
        return requests_.contains(QStringLiteral("/say?") + beacon);
    }
    // A beacon that starts with prefix; its rest.
    QString saidAfter(const QString& prefix) const
    {
        for (const QString& r : requests_) {
            if (r.startsWith(QStringLiteral("/say?") + prefix))
                return r.mid(5 + prefix.size());
        }
        return {};
    }

    // Hands script to the page; returns its step number.
    int post(const QString& script)
    {
        const int k = ++steps_;
        http_.setPage(QStringLiteral("/step%1").arg(k), script, "text/plain; charset=utf-8");
        return k;
    }
    // Runs script in the page and waits until it ran.
    bool step(const QString& script)
    {
        const int k = post(script);
        return eventually([&] { return said(QStringLiteral("done%1").arg(k)); }, 60000);
    }
    // A console command from fields (CR LF after each).
    bool console(const QStringList& fields)
    {
        QString text;
        for (const QString& f : fields)
            text += f + QStringLiteral("\r\n");
        QString js = text;
        js.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
            .replace(QLatin1Char('\''), QStringLiteral("\\'"));
        js.replace(QStringLiteral("\r"), QStringLiteral("\\r"))
            .replace(QStringLiteral("\n"), QStringLiteral("\\n"));
        return step(QStringLiteral("con('") + js + QStringLiteral("')"));
    }
    bool dialog(const QString& json)
    {
        return step(QStringLiteral("dlg(") + json + QLatin1Char(')'));
    }

    // The page loaded, sent "初始化" with the test's title and its own fields; the window exists.
    bool start(const QStringList& initFields = {})
    {
        if (!console(QStringList{QStringLiteral("cmd=初始化"), QStringLiteral("标题=") + Title} +
                     initFields))
            return false;
        return eventually([&] { return (window_ = desktop_.windowByTitle(Title)) != 0; });
    }
    xcb_window_t window() const { return window_; }

    // Shown the way a till needs it: mapped, managed as normal, not hidden, active.
    bool shownAndActive()
    {
        return desktop_.viewable(window_) && desktop_.wmState(window_) == 1 &&
               !desktop_.netWmState(window_).contains(QStringLiteral("_NET_WM_STATE_HIDDEN")) &&
               desktop_.activeWindow() == window_;
    }
    // In the tray only: unmapped and withdrawn (no taskbar entry).
    bool inTrayOnly() { return !desktop_.viewable(window_) && desktop_.wmState(window_) == 0; }

private:
    DesktopSession& desktop_;
    QStringList requests_;
    LoopbackHttp http_;
    QString log_;
    pid_t pid_ = 0;
    int steps_ = 0;
    xcb_window_t window_ = 0;
};

class Desktop : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        session = std::make_unique<DesktopSession>(QString::fromLatin1(GetParam()),
                                                   dir.filePath(QStringLiteral("desktop.log")));
        if (!session->available())
            GTEST_SKIP() << session->why().toStdString();
    }
    void TearDown() override
    {
        if (HasFailure()) {
            QFile f(dir.filePath(QStringLiteral("shell.log")));
            if (f.open(QIODevice::ReadOnly))
                std::fprintf(stderr, "--- shell log\n%s\n", f.readAll().constData());
        }
        shell.reset();
        session.reset();
    }
    DesktopShell& startShell(bool fullScreen = false)
    {
        shell = std::make_unique<DesktopShell>(*session, dir, fullScreen);
        return *shell;
    }

    QTemporaryDir dir;
    std::unique_ptr<DesktopSession> session;
    std::unique_ptr<DesktopShell> shell;
};

// full_screen=1: the window starts full screen, keeps it when the page sends sizes, and holds
// the keyboard while it is full screen and active.
TEST_P(Desktop, KioskStartsFullScreenAndTakesTheKeyboard)
{
    DesktopShell& s = startShell(true);
    ASSERT_TRUE(s.start({QStringLiteral("Width=1000"), QStringLiteral("Height=700")}));
    const auto fullScreen = [&] {
        return session->netWmState(s.window())
                   .contains(QStringLiteral("_NET_WM_STATE_FULLSCREEN")) &&
               session->rootGeometry(s.window()) == session->screen();
    };
    EXPECT_TRUE(eventually(fullScreen)) << session->netWmState(s.window()).join(' ').toStdString();
    EXPECT_TRUE(eventually([&] { return session->keyboardGrabbedByOther(); }));
    // Restored by the page, the window gives the keyboard back.
    ASSERT_TRUE(s.dialog(QStringLiteral(R"({"cmd":"还原窗口"})")));
    EXPECT_TRUE(eventually([&] { return !session->keyboardGrabbedByOther(); }));
}

// Every way of minimising with MinimizeToTray ends in the tray only; every way back (the tray's
// "显示", its double click, "显示窗口") ends shown, as it was (maximised stays maximised), and
// active. Switching workspaces never sends the window to the tray.
TEST_P(Desktop, MinimiseAndShowCycles)
{
    DesktopShell& s = startShell();
    ASSERT_TRUE(s.start({QStringLiteral("IconVisible=1"), QStringLiteral("MinimizeToTray=1"),
                         QStringLiteral("ShowMainForm=1")}));
    ASSERT_TRUE(eventually([&] { return s.shownAndActive(); }));
    ASSERT_TRUE(eventually([&] { return !session->trayIconOf(s.pid()).isEmpty(); }));
    // Where the icon is now: the tray moves as icons come and go.
    const auto at = [&] {
        const QRect icon = session->trayIconOf(s.pid());
        return QStringList{QStringLiteral("mousemove"), QString::number(icon.center().x()),
                           QString::number(icon.center().y()), QStringLiteral("sleep"),
                           QStringLiteral("0.3")};
    };
    const auto trayMenuShow = [&] {
        // Left click opens the menu; its first entry is "显示".
        return session->xdotool(at() + QStringList{QStringLiteral("click"), QStringLiteral("1"),
                                                   QStringLiteral("sleep"), QStringLiteral("1"),
                                                   QStringLiteral("key"), QStringLiteral("Down"),
                                                   QStringLiteral("Return")});
    };
    const auto trayDoubleClick = [&] {
        return session->xdotool(at() + QStringList{QStringLiteral("click"),
                                                   QStringLiteral("--repeat"), QStringLiteral("2"),
                                                   QStringLiteral("--delay"), QStringLiteral("60"),
                                                   QStringLiteral("1")});
    };
    const auto showWindow = [&] { return s.console({QStringLiteral("cmd=显示窗口")}); };
    const auto pageMinimise = [&] {
        return s.console({QStringLiteral("cmd=初始化"), QStringLiteral("WindowState=wsMinimized")});
    };
    // Maximised as the window manager carries it out: the state it lists and the frame over
    // the whole free area (the toolkit may have written the state itself).
    const auto maximised = [&] {
        return session->netWmState(s.window())
                   .contains(QStringLiteral("_NET_WM_STATE_MAXIMIZED_VERT")) &&
               session->frameGeometry(s.window()).width() == session->workArea().width();
    };
    const auto wmMinimise = [&] {
        session->minimize(s.window());
        return true;
    };
    const struct {
        const char* name;
        std::function<bool()> minimise, show;
        bool maximised;
    } cycles[] = {
        {"page minimises, tray menu shows", pageMinimise, trayMenuShow, false},
        {"window manager minimises, tray menu shows", wmMinimise, trayMenuShow, false},
        {"window manager minimises, double click shows", wmMinimise, trayDoubleClick, false},
        {"page minimises, 显示窗口 shows", pageMinimise, showWindow, false},
        {"maximised, window manager minimises, tray menu shows", wmMinimise, trayMenuShow, true},
        {"maximised, page minimises, 显示窗口 shows", pageMinimise, showWindow, true},
    };
    for (const auto& c : cycles) {
        SCOPED_TRACE(c.name);
        if (c.maximised) {
            ASSERT_TRUE(s.dialog(QStringLiteral(R"({"cmd":"最大化窗口"})")));
            ASSERT_TRUE(eventually(maximised));
        }
        ASSERT_TRUE(c.minimise());
        EXPECT_TRUE(eventually([&] { return s.inTrayOnly(); }));
        ASSERT_TRUE(c.show());
        // Maximised or not as before, once shown.
        EXPECT_TRUE(eventually([&] { return s.shownAndActive() && maximised() == c.maximised; }))
            << "WM_STATE " << session->wmState(s.window()) << ", _NET_WM_STATE "
            << session->netWmState(s.window()).join(' ').toStdString() << ", frame width "
            << session->frameGeometry(s.window()).width();
    }
    EXPECT_TRUE(s.said(QStringLiteral("tray-show")));
    if (session->workspaces() < 2)
        return;
    session->switchWorkspace(1);
    EXPECT_TRUE(eventually([&] { return !session->viewable(s.window()); }));
    session->switchWorkspace(0);
    EXPECT_TRUE(eventually([&] { return session->viewable(s.window()); }))
        << "switching back shows the window again";
    EXPECT_NE(session->wmState(s.window()), 0) << "never withdrawn into the tray";
}

// A refused close hides the tray icon; a minimise then leaves the window in the taskbar.
TEST_P(Desktop, RefusedCloseThenMinimiseKeepsTheWindowInTheTaskbar)
{
    DesktopShell& s = startShell();
    ASSERT_TRUE(s.start({QStringLiteral("CloseAction=caNone"), QStringLiteral("IconVisible=1"),
                         QStringLiteral("MinimizeToTray=1"),
                         QStringLiteral("CloseEvent=say('close-'+[val])")}));
    ASSERT_TRUE(eventually([&] { return !session->trayIconOf(s.pid()).isEmpty(); }));
    session->requestClose(s.window());
    EXPECT_TRUE(eventually([&] { return s.said(QStringLiteral("close-caNone")); }));
    EXPECT_TRUE(eventually([&] { return session->trayIconOf(s.pid()).isEmpty(); }));
    session->minimize(s.window());
    EXPECT_TRUE(eventually([&] { return session->wmState(s.window()) == 3; }))
        << "iconic: minimised into the taskbar, not withdrawn";
    ASSERT_TRUE(s.console({QStringLiteral("cmd=显示窗口")}));
    EXPECT_TRUE(eventually([&] { return s.shownAndActive(); }));
}

// Twenty programs in a row are each taken from the window manager into the browser area, as
// the X server sees it, and closed again.
TEST_P(Desktop, TwentyEmbedsInARow)
{
    DesktopShell& s = startShell();
    ASSERT_TRUE(s.start());
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const QString closed = dir.filePath(QStringLiteral("closed%1").arg(i));
        const QString tag = QStringLiteral("embed%1=").arg(i);
        ASSERT_TRUE(s.console({QStringLiteral("cmd=AppIn_Create"),
                               QStringLiteral("AppPath=") + QStringLiteral(PROCESS_PROBE) +
                                   QStringLiteral(" --window ") + closed,
                               QStringLiteral("return=say('") + tag + QStringLiteral("'+[val])")}));
        ASSERT_TRUE(eventually([&] { return !s.saidAfter(tag).isEmpty(); }));
        const xcb_window_t embedded = s.saidAfter(tag).toUInt();
        ASSERT_NE(embedded, 0u) << s.saidAfter(tag).toStdString();
        EXPECT_EQ(session->parentOf(embedded), s.window());
        EXPECT_TRUE(session->viewable(embedded));
        ASSERT_TRUE(s.console({QStringLiteral("cmd=AppIn_Close")}));
        EXPECT_TRUE(eventually([&] { return QFile::exists(closed); }));
    }
}

// "初始化" sizes never push the window off the screen's free area: it moves back, keeping its
// size where it fits.
TEST_P(Desktop, InitialiseSizesKeepTheWindowOnScreen)
{
    DesktopShell& s = startShell();
    ASSERT_TRUE(s.start({QStringLiteral("ShowMainForm=1")}));
    ASSERT_TRUE(eventually([&] { return session->viewable(s.window()); }));
    ASSERT_TRUE(s.console({QStringLiteral("cmd=初始化"), QStringLiteral("Width=1000"),
                           QStringLiteral("Height=700")}));
    const QRect area = session->workArea();
    EXPECT_TRUE(eventually([&] {
        const QRect f = session->frameGeometry(s.window());
        return f.width() >= 990 && f.height() >= 690 && area.contains(f);
    })) << "frame at "
        << session->frameGeometry(s.window()).x() << "," << session->frameGeometry(s.window()).y()
        << " " << session->frameGeometry(s.window()).width() << "x"
        << session->frameGeometry(s.window()).height();
}

// Removing the maximise button while maximised keeps the window maximised and its normal size
// for "还原窗口"; the window manager's maximise no longer holds: xfwm4 stops offering it
// (_NET_WM_ALLOWED_ACTIONS), openbox, which keeps the button whatever the hints say, has its
// maximise undone.
TEST_P(Desktop, MaximiseButtonRemovalKeepsTheNormalSize)
{
    DesktopShell& s = startShell();
    ASSERT_TRUE(s.start({QStringLiteral("ShowMainForm=1"), QStringLiteral("ClientWidth=640"),
                         QStringLiteral("ClientHeight=480")}));
    const auto window = [&] { return session->windowByTitle(Title); };
    const auto size = [&] { return session->rootGeometry(window()).size(); };
    const auto maximised = [&] {
        return session->netWmState(window()).contains(
            QStringLiteral("_NET_WM_STATE_MAXIMIZED_VERT"));
    };
    ASSERT_TRUE(eventually([&] { return size() == QSize(640, 480); }));
    ASSERT_TRUE(s.dialog(QStringLiteral(R"({"cmd":"最大化窗口"})")));
    ASSERT_TRUE(eventually(maximised));
    ASSERT_TRUE(s.console({QStringLiteral("cmd=初始化"), QStringLiteral("Maximize_hide=1")}));
    // xfwm4, which honours the hint, takes it back to its normal size itself; under openbox it
    // may stay maximised. Either way the normal size must survive to the restore below.
    EXPECT_TRUE(eventually([&] {
        return session->viewable(window()) &&
               ((session->isOpenbox() && maximised()) || size() == QSize(640, 480));
    }));
    if (!session->isOpenbox()) {
        EXPECT_TRUE(eventually([&] {
            const QStringList actions = session->allowedActions(window());
            return !actions.isEmpty() &&
                   !actions.contains(QStringLiteral("_NET_WM_ACTION_MAXIMIZE_VERT"));
        })) << session->allowedActions(window()).join(' ').toStdString();
    }
    ASSERT_TRUE(s.dialog(QStringLiteral(R"({"cmd":"还原窗口"})")));
    EXPECT_TRUE(eventually([&] { return !maximised() && size() == QSize(640, 480); }))
        << size().width() << "x" << size().height();
    // The title bar's maximise, as the window manager carries it out.
    // openbox carries the maximise out and the shell undoes it at once; xfwm4 refuses it. Either
    // way the window ends at its normal size, not maximised.
    session->maximize(window());
    EXPECT_TRUE(eventually([&] { return !maximised() && size() == QSize(640, 480); }))
        << "maximised without a maximise button";
}

// "APP_Terminate" ends the process with status 0 without the close handling: no close
// template, a refused close does not hold it, the embedded program is not asked to close.
TEST_P(Desktop, AppTerminateSkipsTheCloseHandling)
{
    DesktopShell& s = startShell();
    ASSERT_TRUE(s.start(
        {QStringLiteral("CloseAction=caNone"), QStringLiteral("CloseEvent=say('close-ran')")}));
    const QString closed = dir.filePath(QStringLiteral("closed"));
    ASSERT_TRUE(s.console({QStringLiteral("cmd=AppIn_Create"),
                           QStringLiteral("AppPath=") + QStringLiteral(PROCESS_PROBE) +
                               QStringLiteral(" --window ") + closed,
                           QStringLiteral("return=say('embedded='+[val])")}));
    ASSERT_TRUE(eventually([&] { return !s.saidAfter(QStringLiteral("embedded=")).isEmpty(); }));
    s.post(QStringLiteral("con('cmd=APP_Terminate\\r\\n')"));
    EXPECT_EQ(waitForEnd(s.pid(), 30000), 1000);
    EXPECT_FALSE(s.said(QStringLiteral("close-ran")));
    EXPECT_FALSE(QFile::exists(closed));
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, Desktop, ::testing::Values("openbox", "xfwm4"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace posshell::test

int main(int argc, char** argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
