// Programs and window messages from a real page in the real main window with every module
// bound: a command's output reaches the page, another program's window is embedded in the
// browser area, and a registered message from a second shell runs the page's template.
// Needs an X display (scripts/test.sh starts Xvfb).
#include "page_fixture.h"

#include "app/modules.h"
#include "platform/x11_windows.h"

#include <QFile>
#include <QGuiApplication>
#include <QProcess>

using posshell::test::PageFixture;

namespace {

const QString Probe = QStringLiteral(PROCESS_PROBE);

class ProgramsPage : public PageFixture {
protected:
    void SetUp() override
    {
        PageFixture::SetUp();
        if (QGuiApplication::platformName() != QLatin1String("xcb") ||
            !posshell::platform::x11::Display::instance())
            GTEST_SKIP() << "needs an X display";
        openPage(QStringLiteral("<!DOCTYPE html><html><head><meta charset='utf-8'></head>"
                                "<body><script>var msgs = [];"
                                "function send(f) { var t = ''; for (var k in f) t += k + '=' + "
                                "f[k] + '\\r\\n'; console.log(t); }</script></body></html>"));
        modules = std::make_unique<posshell::app::ModuleSet>(*form);
    }
    void TearDown() override
    {
        modules.reset();
        PageFixture::TearDown();
    }

    // The page sends a console message built from a JavaScript object literal.
    void send(const QString& fields)
    {
        eval(QStringLiteral("send(") + fields + QStringLiteral("); 0"));
    }

    std::unique_ptr<posshell::app::ModuleSet> modules;
};

TEST_F(ProgramsPage, CapturesEmbedsAndSignals)
{
    // The page's variable holds the output escaped: JSON.parse gives the text back.
    send(QStringLiteral("{cmd: 'cmd', command_line: '%1 --args \"a b\" $(x)', "
                        "'return': 'out = JSON.parse(\"\\\\\"\" + [val] + \"\\\\\"\")'}")
             .arg(Probe));
    EXPECT_TRUE(waitForValue(QStringLiteral("window.out"), QStringLiteral("[a b]\r\n[$(x)]\r\n")));

    const QString closed = dir.filePath(QStringLiteral("closed"));
    send(QStringLiteral("{cmd: 'AppIn_Create', AppPath: '%1 --window %2', 'return': 'wid = [val]'}")
             .arg(Probe, closed));
    ASSERT_TRUE(waitFor([&] { return eval(QStringLiteral("window.wid || 0")).toUInt() != 0; }));
    const auto wid = eval(QStringLiteral("wid")).toUInt();
    posshell::platform::x11::Display& x = *posshell::platform::x11::Display::instance();
    EXPECT_EQ(x.parentOf(wid), static_cast<std::uint32_t>(form->winId()));
    send(QStringLiteral("{cmd: 'AppIn_WinMax_Set'}"));
    send(QStringLiteral("{cmd: 'AppIn_Hand_Get', 'return': 'again = [val]'}"));
    ASSERT_TRUE(waitForValue(QStringLiteral("window.again"), wid));
    EXPECT_EQ(x.geometry(wid),
              QRect(part<QWebEngineView>("browser")->mapTo(form.get(), QPoint(0, 0)),
                    part<QWebEngineView>("browser")->size()));
    send(QStringLiteral("{cmd: 'AppIn_Close'}"));
    EXPECT_TRUE(waitFor([&] { return QFile::exists(closed); }));

    // A second shell registers the same name and sends: this page runs its template.
    const QString name =
        QStringLiteral("posshell page message %1").arg(QCoreApplication::applicationPid());
    send(QStringLiteral("{cmd: 'RegisterWindowMessage', mes_id: '%1', WndProc: 'msgs.push([val])', "
                        "'return': 'num = [val]'}")
             .arg(name));
    ASSERT_TRUE(waitFor([&] { return eval(QStringLiteral("window.num || 0")).toUInt() != 0; }));
    const QString number = eval(QStringLiteral("String(num)")).toString();
    QProcess other;
    other.start(Probe, {QStringLiteral("--shell")});
    ASSERT_TRUE(other.waitForStarted());
    QByteArray out;
    ASSERT_TRUE(waitFor([&] {
        out += other.readAllStandardOutput();
        return out.contains("ready\n");
    }));
    other.write(("cmd=SendWindowMessage|mes_id=" + number + "\n").toUtf8());
    EXPECT_TRUE(waitForValue(QStringLiteral("msgs.join(',')"), number));
    other.closeWriteChannel();
    EXPECT_TRUE(other.waitForFinished());
}

} // namespace
