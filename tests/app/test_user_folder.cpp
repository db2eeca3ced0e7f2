// The real shell, started twice on a page served from loopback: what the page stores (terminal
// number, cookies, localStorage) lives in the user folder and survives the restart, and the
// page's Windows paths land under the drive table.
#include "platform/inifile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using posshell::platform::IniFile;

// Serves a folder over HTTP on a free loopback port (python3 -m http.server).
struct WebFolder {
    // The python3 child process; the destructor stops it when the test ends.
    QProcess server;
    // Stays 0 when no " port N" text arrives within ten seconds of waiting for output, and the
    // test asserts it is above 0 before going on.
    int port = 0;
    explicit WebFolder(const QString& folder)
    {
        // Port 0 lets the system pick a free port, which the server then prints. The -u flag keeps
        // python from buffering that line, so it reaches standard output while the server is still
        // running.
        server.start(QStringLiteral("python3"),
                     {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                      QStringLiteral("0"), QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                      QStringLiteral("--directory"), folder});
        // Each pass reads only the output that has arrived since the last read. The loop ends at
        // the first match, or when ten seconds pass with no new output.
        while (port == 0 && server.waitForReadyRead(10000)) {
            const auto m = QRegularExpression(QStringLiteral(" port (\\d+)"))
                               .match(QString::fromUtf8(server.readAllStandardOutput()));
            if (m.hasMatch())
                port = m.captured(1).toInt();
        }
    }
    ~WebFolder()
    {
        // Asks the server to stop and waits up to five seconds, so no server outlives the
        // temporary folder it serves.
        server.terminate();
        server.waitForFinished(5000);
    }
};

// The page gets three helpers. cmd sends a command as an alert text starting with "cmd_body=". out
// writes key k into section r of out.ini, which sits one folder above the page (tmp/out.ini for
// pages in tmp/site). end logs a console 初始化 with CloseAction=caHide and then sends close.
void writePage(const QString& file, const QString& script)
{
    QFile f(file);
    // An ASSERT here returns from writePage only; the test itself goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(
        QStringLiteral("<!DOCTYPE html><meta charset=\"utf-8\"><script>"
                       "function cmd(o) { alert('cmd_body=' + JSON.stringify(o)); }\n"
                       "function out(k, v) { cmd({cmd: '写DIY_ini', file: '%1', '节点': 'r', "
                       "'键': k, '值': v}); }\n"
                       "function end() { console.log('cmd=初始化\\r\\nCloseAction=caHide\\r\\n'); "
                       "cmd({cmd: 'close'}); }\n%2</script>")
            .arg(QFileInfo(file).dir().filePath(QStringLiteral("../out.ini")), script)
            .toUtf8());
}

// Runs the shell on address until the page closes it; its exit code.
int runShell(const QString& home, const QString& state, const QString& address)
{
    // The shell reads the address to open from pos.ini in the home folder, section 系统设置, key url.
    IniFile(QDir(home).filePath(QStringLiteral("pos.ini")))
        .writeString(QStringLiteral("系统设置"), QStringLiteral("url"), address);
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("POSSHELL_HOME"), home);
    env.insert(QStringLiteral("XDG_STATE_HOME"), state);
    // Removed so that an inherited value cannot take over from XDG_STATE_HOME; the checks below
    // look for the user folder under state/posshell.
    env.remove(QStringLiteral("POSSHELL_STATE_DIR"));
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    // Removed so that an inherited platform setting cannot replace the display checked for at the
    // start of the test.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral(POSSHELL_BINARY), {});
    // -1 means the shell was still running after 90 s and was killed, and -2 means it crashed.
    // Either value fails the ASSERT_EQ against 0.
    if (!p.waitForFinished(90000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
}

TEST(UserFolder, PageDataSurvivesARestartAndWindowsPathsMapToDrives)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs the test display";
    QTemporaryDir tmp;
    const QString home = tmp.filePath(QStringLiteral("home"));
    const QString state = tmp.filePath(QStringLiteral("state"));
    const QString site = tmp.filePath(QStringLiteral("site"));
    // drive_c/pos must exist before the run. The page's C:\pos\t.ini is expected at
    // home/drive_c/pos/t.ini.
    for (const QString& d : {home + QStringLiteral("/drive_c/pos"), site})
        ASSERT_TRUE(QDir().mkpath(d));
    // The page writes with an upper-case C: and reads back with a lower-case c:. The value reaches
    // out.ini only through got(), so the read has to find the file written under the other letter
    // case.
    writePage(site + QStringLiteral("/first.html"), QStringLiteral(R"JS(
document.cookie = 'till=7; max-age=86400; path=/';
localStorage.setItem('till', '8');
cmd({'设置终端号': 'T-01'});
cmd({cmd: '写DIY_ini', file: 'C:\\pos\\t.ini', '节点': 's', '键': 'k', '值': '甲1'});
function got(v) { out('diy', v); end(); }
cmd({cmd: '读DIY_ini', file: 'c:\\pos\\t.ini', '节点': 's', '键': 'k', '值': 'got([val])',
     variable: 'v1'});
)JS"));
    writePage(site + QStringLiteral("/second.html"), QStringLiteral(R"JS(
function report(n) {
  out('term', n);
  out('cookie', document.cookie);
  out('ls', localStorage.getItem('till'));
  end();
}
cmd({'获取终端号': "report('[val]')"});
)JS"));
    WebFolder web(site);
    ASSERT_GT(web.port, 0);
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(web.port);

    ASSERT_EQ(runShell(home, state, origin + QStringLiteral("/first.html")), 0);
    const QString user = state + QStringLiteral("/posshell");
    EXPECT_EQ(IniFile(user + QStringLiteral("/qv.ini"))
                  .readString(QStringLiteral("终端设置"), QStringLiteral("终端号")),
              QStringLiteral("T-01"));
    // After the first run the user folder must hold a brisolhub folder.
    EXPECT_TRUE(QFileInfo(user + QStringLiteral("/brisolhub")).isDir());
    // 0x0077 masks the group and other permission bits, so the result is empty only when the owner
    // alone has rights.
    EXPECT_EQ(QFile::permissions(user) & 0x0077, QFileDevice::Permissions()) << "user's only";
    EXPECT_EQ(IniFile(home + QStringLiteral("/drive_c/pos/t.ini"))
                  .readString(QStringLiteral("s"), QStringLiteral("k")),
              QStringLiteral("甲1"));
    const IniFile out(tmp.filePath(QStringLiteral("out.ini")));
    EXPECT_EQ(out.readString(QStringLiteral("r"), QStringLiteral("diy")), QStringLiteral("甲1"));
    // No entry in home may have a backslash in its name, so the Windows path was not used as a
    // plain file name.
    EXPECT_TRUE(QDir(home).entryList().filter(QStringLiteral("\\")).isEmpty());

    // Same home and state folders: everything the second page reports was stored by the first run.
    ASSERT_EQ(runShell(home, state, origin + QStringLiteral("/second.html")), 0);
    EXPECT_EQ(out.readString(QStringLiteral("r"), QStringLiteral("term")), QStringLiteral("T-01"));
    // document.cookie returns only name=value; max-age and path do not show up in it.
    EXPECT_EQ(out.readString(QStringLiteral("r"), QStringLiteral("cookie")),
              QStringLiteral("till=7"));
    EXPECT_EQ(out.readString(QStringLiteral("r"), QStringLiteral("ls")), QStringLiteral("8"));
}

} // namespace
