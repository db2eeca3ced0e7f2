// The real shell with its browser: a page drives "写ini" / "读ini" / "写DIY_ini" and then the
// dialog "close" with the default close action, which ends every other running copy of the
// shell and then the closing one through a normal exit.
// Needs an X display (scripts/test.sh starts Xvfb).

#include "platform/inifile.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace {

using posshell::test::endOf;
using posshell::test::waitUntil;

// The shell copied into the test's folder, so that ending "every copy" cannot reach a shell
// that another test runs.
struct ShellCopy {
    // Holds the copied binary, every program folder that home makes and the marker and output
    // files; all of it is removed when the ShellCopy is destroyed.
    QTemporaryDir dir;
    QString program;

    ShellCopy()
    {
        program = dir.filePath(QStringLiteral("posshell"));
        // The copy sits under dir, so its path is unique to this test; the next line adds the
        // owner's execute bit so execl in startAt can run it.
        QFile::copy(QStringLiteral(POSSHELL_BINARY), program);
        QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
    }

    // A program folder with pos.ini pointing at a page with this body script.
    QString home(const QString& name, const QString& script)
    {
        // Each name gets its own folder, later passed as POSSHELL_HOME, so each started copy reads
        // its own pos.ini.
        const QString folder = dir.filePath(name);
        QDir().mkpath(folder);
        const QString page = QDir(folder).filePath(QStringLiteral("page.html"));
        QFile f(page);
        f.open(QIODevice::WriteOnly);
        // The meta charset makes the page decode the UTF-8 bytes written here, which the scripts'
        // non-ASCII command names depend on.
        f.write(QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>"
                               "<script>%1</script></body></html>")
                    .arg(script)
                    .toUtf8());
        f.close();
        posshell::platform::IniFile(QDir(folder).filePath(QStringLiteral("pos.ini")))
            .writeString(QStringLiteral("系统设置"), QStringLiteral("url"),
                         QUrl::fromLocalFile(page).toString());
        return folder;
    }

    pid_t start(const QString& home) { return startAt(home, {}); }

    // Like start, with pos.ini's url set to address.
    pid_t startAt(const QString& home, const QString& address)
    {
        if (!address.isEmpty())
            posshell::platform::IniFile(QDir(home).filePath(QStringLiteral("pos.ini")))
                .writeString(QStringLiteral("系统设置"), QStringLiteral("url"), address);
        // Both paths are encoded before fork, so the child only calls setenv, unsetenv, execl and
        // _exit.
        const QByteArray prog = QFile::encodeName(program);
        const QByteArray h = QFile::encodeName(home);
        // In the child, POSSHELL_HOME selects the program folder, the WebEngine sandbox is turned
        // off, and QT_QPA_PLATFORM is cleared so the test's own platform choice does not reach the
        // shell; _exit(127) ends a child whose exec failed without running the parent's
        // destructors.
        pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("POSSHELL_HOME", h.constData(), 1);
            ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
            ::unsetenv("QT_QPA_PLATFORM");
            ::execl(prog.constData(), prog.constData(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The parent gets the child's pid, or -1 if fork failed; the tests reap it through endOf.
        return pid;
    }
};

TEST(PageClose, DefaultCloseEndsEveryCopyAfterAnIniRoundTrip)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs an X display";
    ShellCopy shell;
    // Each idle copy writes a line to its own file once its page runs: it is up by then.
    auto idle = [&](const QString& name) {
        // The marker file is named after the folder: "a" writes a.ini in dir with up=1 in section
        // r, through "写DIY_ini".
        const QString ready = shell.dir.filePath(name + QStringLiteral(".ini"));
        const QString script = QStringLiteral(R"JS(console.log('cmd=初始化\r\n标题=idle\r\n');
alert("cmd_body=" + JSON.stringify({cmd: "写DIY_ini", file: "%1", "节点": "r", "键": "up", "值": "1"}));)JS")
                                   .arg(ready);
        // Returns the child pid and the marker path; the structured bindings below unpack them.
        return std::make_pair(shell.start(shell.home(name, script)), ready);
    };
    const auto [a, readyA] = idle(QStringLiteral("a"));
    const auto [b, readyB] = idle(QStringLiteral("b"));
    auto up = [](const QString& ready) {
        return posshell::platform::IniFile(ready).readString(
                   QStringLiteral("r"), QStringLiteral("up")) == QLatin1String("1");
    };
    // waitUntil polls both markers; if it gives up, both idle copies are killed and reaped before
    // the failure, so no shell outlives the test.
    if (!waitUntil([&] { return up(readyA) && up(readyB); })) {
        ::kill(a, SIGKILL);
        ::kill(b, SIGKILL);
        endOf(a);
        endOf(b);
        FAIL() << "the idle copies did not start";
    }

    // out.ini receives the value the closer read back, so the INI round trip can still be checked
    // after the shell has exited.
    const QString out = shell.dir.filePath(QStringLiteral("out.ini"));
    // Order matters: "写ini" stores a value with a space and quotes, "读ini" puts it into
    // save('[val]'), and save writes it to out.ini with "写DIY_ini" before sending "close". No
    // CloseAction is set, so the default close applies.
    const QString closer = QStringLiteral(R"JS(
function cmd(o) { alert("cmd_body=" + JSON.stringify(o)); }
function save(v) {
  cmd({cmd: "写DIY_ini", file: "%1", "节点": "r", "键": "k", "值": v});
  cmd({cmd: "close"});
}
console.log("cmd=初始化\r\n标题=closer\r\n");
cmd({cmd: "写ini", "节点": "t", "键": "k", "值": "甲 \"1\""});
cmd({cmd: "读ini", "节点": "t", "键": "k", "值": "save('[val]')"});
)JS")
                               .arg(out);
    const pid_t c = shell.start(shell.home(QStringLiteral("c"), closer));

    // The test reads 1000 from endOf as a normal exit and a signal number as an end by that
    // signal, so the closer exits normally while a and b are killed.
    EXPECT_EQ(endOf(c, std::chrono::seconds(60)), 1000) << "the closing shell exits normally";
    EXPECT_EQ(endOf(a, std::chrono::seconds(10)), SIGKILL);
    EXPECT_EQ(endOf(b, std::chrono::seconds(10)), SIGKILL);
    // The exact match, quotes included, shows that neither the INI storage nor the [val]
    // substitution changed the value.
    EXPECT_EQ(posshell::platform::IniFile(out).readString(QStringLiteral("r"), QStringLiteral("k")),
              QStringLiteral("甲 \"1\""));
}

// The default close also asks a program embedded in the browser area to close.
TEST(PageClose, DefaultCloseClosesTheEmbeddedProgram)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs an X display";
    ShellCopy shell;
    // PROCESS_PROBE is started with --window and this path; the test expects the file to appear
    // after the shell asks the embedded program to close.
    const QString closed = shell.dir.filePath(QStringLiteral("closed"));
    // "AppIn_Create" starts the program in the browser area and puts its id into embedded([val]);
    // only an id above 0 sends "close", so with no id the shell is not asked to close.
    const QString page = QStringLiteral(R"JS(
function embedded(id) { if (id > 0) alert('cmd_body={"cmd":"close"}'); }
console.log("cmd=AppIn_Create\r\nAppPath=%1 --window %2\r\nreturn=embedded([val])\r\n");
)JS")
                             .arg(QStringLiteral(PROCESS_PROBE), closed);
    const pid_t p = shell.start(shell.home(QStringLiteral("e"), page));
    EXPECT_EQ(endOf(p, std::chrono::seconds(60)), 1000) << "the closing shell exits normally";
    // The probe ends on its own schedule, apart from the shell, so its file is polled for up to 20
    // seconds.
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(closed); }, std::chrono::seconds(20)));
}

// Serves a folder over HTTP on a free loopback port (python3 -m http.server).
struct WebFolder {
    // Stays -1 if the pipe fails, and then the destructor has nothing to kill.
    pid_t pid = -1;
    // Stays 0 when no port could be read; the test asserts it is above 0.
    int port = 0;
    explicit WebFolder(const QString& folder)
    {
        // The pipe carries the server's stdout back so the parent can read which port it chose.
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        const QByteArray dir = QFile::encodeName(folder);
        pid = ::fork();
        // The child's stdout goes to the pipe; port 0 lets the system pick a free port, and -u
        // turns off Python's output buffering so the first line arrives at once.
        if (pid == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::execlp("python3", "python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                     "--directory", dir.constData(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // Reads one byte at a time up to the first newline; if the child exits first, read returns
        // 0 and the loop ends with whatever was read.
        std::string line;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(fds[0]);
        const auto at = line.find(" port ");
        if (at != std::string::npos)
            port = std::atoi(line.c_str() + at + 6);
    }
    ~WebFolder()
    {
        // SIGTERM and then waitpid, so the server is reaped before the test ends.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Commands from a document of another origin are ignored; back on the page's own origin they
// are taken again.
TEST(PageOrigin, OtherOriginsCannotCommandTheShell)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs an X display";
    ShellCopy shell;
    const QString site = shell.dir.filePath(QStringLiteral("site"));
    QDir().mkpath(site);
    const QString out = shell.dir.filePath(QStringLiteral("out.ini"));
    auto page = [&](const QString& name, const QString& script) {
        QFile f(QDir(site).filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(QStringLiteral("<!DOCTYPE html><meta charset=\"utf-8\"><script>%1</script>")
                    .arg(script)
                    .toUtf8());
    };
    WebFolder web(site);
    ASSERT_GT(web.port, 0);
    const QString own = QStringLiteral("http://127.0.0.1:%1").arg(web.port);
    const QString other = QStringLiteral("http://localhost:%1").arg(web.port);
    // w(k) writes k=1 in section r of out.ini, so the keys found afterwards show which pages had
    // their commands taken.
    const QString write =
        QStringLiteral(
            R"JS(function w(k) { alert("cmd_body=" + JSON.stringify({cmd: "写DIY_ini", file: "%1", "节点": "r", "键": k, "值": "1"})); })JS")
            .arg(out);
    // a.html on the shell's own origin writes a and goes to b.html on the other origin; b writes
    // and closes, then goes back to c.html on the own origin, which writes c and closes with
    // caHide.
    page(QStringLiteral("a.html"),
         write + QStringLiteral("; w('a'); location = '%1/b.html';").arg(other));
    page(QStringLiteral("b.html"),
         write + QStringLiteral(
                     "; w('b'); alert('cmd_body={\"cmd\":\"close\"}'); location = '%1/c.html';")
                     .arg(own));
    page(QStringLiteral("c.html"),
         write + QStringLiteral("; w('c'); console.log('cmd=初始化\\r\\nCloseAction=caHide\\r\\n');"
                                "alert('cmd_body={\"cmd\":\"close\"}');"));
    // The empty script makes home write a throwaway page; startAt then points pos.ini at
    // own/a.html instead.
    const pid_t p =
        shell.startAt(shell.home(QStringLiteral("h"), QString()), own + QStringLiteral("/a.html"));
    EXPECT_EQ(endOf(p, std::chrono::seconds(60)), 1000); // caHide: a normal end
    posshell::platform::IniFile ini(out);
    EXPECT_EQ(ini.readString(QStringLiteral("r"), QStringLiteral("a")), QStringLiteral("1"));
    // b is missing: its write was ignored, and so was its "close", since the shell still went on
    // to load c.
    EXPECT_EQ(ini.readString(QStringLiteral("r"), QStringLiteral("b")), QString());
    EXPECT_EQ(ini.readString(QStringLiteral("r"), QStringLiteral("c")), QStringLiteral("1"));
}

} // namespace
