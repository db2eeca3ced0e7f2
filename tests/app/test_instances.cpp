// The shell as a process among others: a second copy on the same user folder, and the end by
// SIGTERM (logout, shutdown, systemctl stop) as a normal end.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

namespace {

// A shell on a page of its own program folder (a trusted page), with its log.
struct Shell {
    QProcess process;
    QString log;

    void start(const QString& home, const QString& state)
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("POSSHELL_HOME"), home);
        env.insert(QStringLiteral("POSSHELL_STATE_DIR"), state);
        env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(POSSHELL_BINARY), {});
        ASSERT_TRUE(process.waitForStarted());
    }
    // Reads the log until it holds text; false after a minute or when the shell ended.
    bool waitForLog(const QString& text)
    {
        QElapsedTimer t;
        t.start();
        while (!log.contains(text) && t.elapsed() < 60000 && process.state() == QProcess::Running) {
            process.waitForReadyRead(200);
            log += QString::fromUtf8(process.readAll());
        }
        log += QString::fromUtf8(process.readAll());
        return log.contains(text);
    }
    ~Shell()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
};

class Instances : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs the test display";
        page = QStringLiteral("file://") + home.filePath(QStringLiteral("page.html"));
        QFile html(home.filePath(QStringLiteral("page.html")));
        ASSERT_TRUE(html.open(QIODevice::WriteOnly));
        html.write("<html><body>till</body></html>");
        QFile ini(home.filePath(QStringLiteral("pos.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[系统设置]\r\nurl=%1\r\n").arg(page).toUtf8());
    }
    QString lastPage() const { return state.filePath(QStringLiteral("last_page")); }
    bool waitForFile(const QString& path)
    {
        QElapsedTimer t;
        t.start();
        while (!QFile::exists(path) && t.elapsed() < 60000)
            QProcess().waitForFinished(100); // a pause that also runs no event loop
        return QFile::exists(path);
    }

    QTemporaryDir home;
    QTemporaryDir state;
    QString page;
};

// Logout and shutdown end the shell with SIGTERM: that is a normal end, so the next start opens
// the configured page, not the one it was on.
TEST_F(Instances, SigtermIsANormalEnd)
{
    Shell shell;
    ASSERT_NO_FATAL_FAILURE(shell.start(home.path(), state.path()));
    ASSERT_TRUE(shell.waitForLog(QStringLiteral("page load finished"))) << shell.log.toStdString();
    ASSERT_TRUE(waitForFile(lastPage()));
    shell.process.terminate();
    ASSERT_TRUE(shell.process.waitForFinished(30000));
    shell.log += QString::fromUtf8(shell.process.readAll());
    EXPECT_EQ(shell.process.exitStatus(), QProcess::NormalExit) << shell.log.toStdString();
    EXPECT_EQ(shell.process.exitCode(), 0) << shell.log.toStdString();
    EXPECT_FALSE(QFile::exists(lastPage()));
    EXPECT_TRUE(shell.log.contains(QLatin1String("ended by signal"))) << shell.log.toStdString();
}

// A second copy on the same user folder says so, and neither reopens nor touches the page the
// first one is on (the first did not end abnormally: it still runs).
TEST_F(Instances, ASecondCopySaysSoAndLeavesTheFirstOnesPageAlone)
{
    Shell first;
    ASSERT_NO_FATAL_FAILURE(first.start(home.path(), state.path()));
    ASSERT_TRUE(first.waitForLog(QStringLiteral("page load finished"))) << first.log.toStdString();
    ASSERT_TRUE(waitForFile(lastPage()));
    QFile recorded(lastPage());
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    const QByteArray before = recorded.readAll();
    recorded.close();

    Shell second;
    ASSERT_NO_FATAL_FAILURE(second.start(home.path(), state.path()));
    ASSERT_TRUE(second.waitForLog(QStringLiteral("page load finished")))
        << second.log.toStdString();
    EXPECT_TRUE(second.log.contains(QStringLiteral("another posshell runs already")))
        << second.log.toStdString();
    EXPECT_TRUE(second.log.contains(QStringLiteral("process %1").arg(first.process.processId())))
        << second.log.toStdString();
    EXPECT_FALSE(second.log.contains(QLatin1String("did not end normally")))
        << second.log.toStdString();
    second.process.terminate();
    ASSERT_TRUE(second.process.waitForFinished(30000));
    EXPECT_EQ(second.process.exitCode(), 0);
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    EXPECT_EQ(recorded.readAll(), before) << "the second copy's end removed the first one's page";
    EXPECT_EQ(first.process.state(), QProcess::Running);
}

} // namespace
