// The program as a process: its command line, and that it keeps running on bad configuration.
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

struct ShellRun {
    int exitCode = -1;
    QString out, err;
};

ShellRun runShell(const QStringList& args, const QProcessEnvironment& env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(POSSHELL_BINARY), args);
    p.waitForFinished(30000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

TEST(Process, HelpAndVersionPrintAndExit)
{
    auto env = QProcessEnvironment::systemEnvironment();
    ShellRun help = runShell({QStringLiteral("--help")}, env);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains(QLatin1String("Usage"))) << help.out.toStdString();
    ShellRun version = runShell({QStringLiteral("--version")}, env);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.contains(QLatin1String("20230605")));
}

// The designer alone needs no browser (so no sandbox either) and says what is wrong with its
// sample data before any window opens.
TEST(Process, DesignRefusesSampleDataItCannotRead)
{
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
    QTemporaryDir dir;
    QFile bad(dir.filePath(QStringLiteral("bad.json")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("[1, 2]");
    bad.close();
    const struct {
        QString data;
        const char* said;
    } cases[] = {{dir.filePath(QStringLiteral("missing.json")), "cannot read"},
                 {bad.fileName(), "bad.json"}};
    for (const auto& c : cases) {
        ShellRun r = runShell(
            {QStringLiteral("--design"), dir.filePath(QStringLiteral("r.rmf")), c.data}, env);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(QLatin1String(c.said))) << r.err.toStdString();
    }
    ShellRun help = runShell({QStringLiteral("--help")}, env);
    EXPECT_TRUE(help.out.contains(QLatin1String("--design FILE.rmf"))) << help.out.toStdString();
}

TEST(Process, AsRootWithoutTheSandboxSwitchExplainsInsteadOfCrashing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only as root";
    auto env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
    ShellRun r = runShell({}, env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QLatin1String("QTWEBENGINE_DISABLE_SANDBOX")))
        << r.err.toStdString();
}

TEST(Process, KeepsRunningWithGbkPosIniAndUnreachablePage)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs the test display";
    QTemporaryDir home;
    QFile ini(home.filePath(QStringLiteral("pos.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // [系统设置] url=http://127.0.0.1:9/pos.php 调试模式=0, in GBK
    ini.write("[\xCF\xB5\xCD\xB3\xC9\xE8\xD6\xC3]\r\nurl=http://127.0.0.1:9/pos.php\r\n"
              "\xB5\xF7\xCA\xD4\xC4\xA3\xCA\xBD=0\r\n");
    ini.close();
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("POSSHELL_HOME"), home.path());
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(POSSHELL_BINARY), {QStringLiteral("p1"), QStringLiteral("p2")});
    ASSERT_TRUE(p.waitForStarted());
    QString log;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000 && !log.contains(QLatin1String("page load finished"))) {
        p.waitForReadyRead(200);
        log += QString::fromUtf8(p.readAll());
        ASSERT_EQ(p.state(), QProcess::Running) << log.toStdString();
    }
    EXPECT_TRUE(log.contains(QLatin1String("loading page http://127.0.0.1:9/pos.php")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QLatin1String("page load finished: failed")));
    EXPECT_EQ(p.state(), QProcess::Running);
    p.kill();
    p.waitForFinished();
}

} // namespace
