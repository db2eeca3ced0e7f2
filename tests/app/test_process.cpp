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

// Starts the shell and collects its log into log until the page has loaded or failed to, or a
// minute has passed; the shell must keep running meanwhile, and is left running.
void startUntilPageLoaded(QProcess& p, const QStringList& args, const QProcessEnvironment& env,
                          QString& log)
{
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(POSSHELL_BINARY), args);
    ASSERT_TRUE(p.waitForStarted());
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000 && !log.contains(QLatin1String("page load finished"))) {
        p.waitForReadyRead(200);
        log += QString::fromUtf8(p.readAll());
        ASSERT_EQ(p.state(), QProcess::Running) << log.toStdString();
    }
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
    QString log;
    ASSERT_NO_FATAL_FAILURE(
        startUntilPageLoaded(p, {QStringLiteral("p1"), QStringLiteral("p2")}, env, log));
    EXPECT_TRUE(log.contains(QLatin1String("loading page http://127.0.0.1:9/pos.php")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QLatin1String("page load finished: failed")));
    EXPECT_EQ(p.state(), QProcess::Running);
    p.kill();
    p.waitForFinished();
}

// After an abnormal end the shell reopens the page it was on (last_page in the user folder), but
// only when pos.ini names the same page as then and that page's origin is still trusted;
// otherwise, and without the file, it opens the configured page.
TEST(Process, ReopensTheRecordedPageOnlyWhenConfiguredAndTrustedAsBefore)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs the test display";
    QTemporaryDir home;
    const QString page = QStringLiteral("file://") + home.filePath(QStringLiteral("page.html"));
    QFile html(home.filePath(QStringLiteral("page.html")));
    ASSERT_TRUE(html.open(QIODevice::WriteOnly));
    html.write("<html><body>till</body></html>");
    html.close();
    QFile ini(home.filePath(QStringLiteral("pos.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[\xE7\xB3\xBB\xE7\xBB\x9F\xE8\xAE\xBE\xE7\xBD\xAE]\r\nurl=" + page.toUtf8() +
              "\r\n");
    ini.close();

    struct Case {
        const char* name;
        QString configured; // the page pos.ini named when the address was recorded
        QString recorded;   // empty: no last_page file
        QString loaded;
    };
    const QString sale = page + QStringLiteral("?step=2#sale-7");
    const Case cases[] = {
        {"trusted page with its fragment", page, sale, sale},
        {"page of an origin no longer trusted", page, QStringLiteral("http://127.0.0.1:9/pay.html"),
         page},
        {"pos.ini names another page since", QStringLiteral("file:///srv/old/pos.html"), sale,
         page},
        {"normal end before", page, QString(), page},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir state;
        if (!c.recorded.isEmpty()) {
            QFile last(state.filePath(QStringLiteral("last_page")));
            ASSERT_TRUE(last.open(QIODevice::WriteOnly));
            last.write(c.configured.toUtf8() + '\n' + c.recorded.toUtf8() + '\n');
        }
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("POSSHELL_HOME"), home.path());
        env.insert(QStringLiteral("POSSHELL_STATE_DIR"), state.path());
        env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        QProcess p;
        QString log;
        ASSERT_NO_FATAL_FAILURE(startUntilPageLoaded(p, QStringList(), env, log));
        p.kill();
        p.waitForFinished();
        EXPECT_TRUE(log.contains(QLatin1String("loading page ") + c.loaded + QLatin1Char('\n')))
            << log.toStdString();
        // What the page showed is recorded for the next start: the shell was killed.
        QFile last(state.filePath(QStringLiteral("last_page")));
        ASSERT_TRUE(last.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(last.readAll()), page + '\n' + c.loaded + '\n');
    }
}

} // namespace
