#include "app/config.h"
#include "platform/textcodec.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using posshell::app::Config;

namespace {

struct ConfigCase {
    const char* name;
    QByteArray posIni; // empty: no file
    QString expectedAddress;
    bool expectedDebug;
};

TEST(Config, PageAddressAndDebugFlag)
{
    const QString dflt = posshell::app::defaultPageAddress();
    ASSERT_TRUE(dflt.endsWith(QLatin1String("/pos.php?V=20230605")));
    ASSERT_TRUE(dflt.startsWith(QLatin1String("https://")));
    const ConfigCase cases[] = {
        {"no pos.ini", {}, dflt, false},
        {"no url", "[系统设置]\r\n调试模式=1\r\n", dflt, true},
        {"empty url", "[系统设置]\r\nurl=\r\n", QString(), false},
        {"url", "[系统设置]\r\nurl=http://till/pos.php\r\n调试模式=0\r\n", "http://till/pos.php",
         false},
        {"debug not an integer", "[系统设置]\r\n调试模式=on\r\n", dflt, false},
        {"gbk file",
         posshell::platform::toGbk(QStringLiteral("[系统设置]\r\nurl=http://收银/\r\n")),
         QStringLiteral("http://收银/"), false},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        qputenv("POSSHELL_HOME", dir.path().toUtf8());
        if (!c.posIni.isEmpty()) {
            QFile f(dir.filePath(QStringLiteral("pos.ini")));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.posIni);
        }
        Config config = Config::load({});
        EXPECT_EQ(config.pageAddress, c.expectedAddress) << c.name;
        EXPECT_EQ(config.debug, c.expectedDebug) << c.name;
        EXPECT_EQ(config.cachePath, dir.filePath(QStringLiteral("cache"))) << c.name;
        EXPECT_TRUE(config.cookiePath.endsWith(QLatin1String("/brisolhub"))) << c.name;
    }
    qunsetenv("POSSHELL_HOME");
}

TEST(Config, UserFilesLiveInTheUserFolderAndAnUnreadablePosIniGivesDefaults)
{
    QTemporaryDir dir;
    qputenv("POSSHELL_HOME", dir.path().toUtf8());
    qputenv("POSSHELL_STATE_DIR", dir.filePath(QStringLiteral("state")).toUtf8());
    // A pipe: opening it for reading would wait for a writer for ever.
    ASSERT_EQ(
        ::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("pos.ini"))).constData(), 0600), 0);
    Config config = Config::load({});
    EXPECT_EQ(config.pageAddress, posshell::app::defaultPageAddress());
    EXPECT_FALSE(config.debug);
    EXPECT_EQ(config.userFolder, dir.filePath(QStringLiteral("state")));
    EXPECT_EQ(config.qvIniPath, dir.filePath(QStringLiteral("state/qv.ini")));
    EXPECT_EQ(config.cookiePath, dir.filePath(QStringLiteral("state/brisolhub")));
    qunsetenv("POSSHELL_STATE_DIR");
    qunsetenv("POSSHELL_HOME");
}

} // namespace
