/*
 * Tests Config::load, which reads pos.ini from the folder POSSHELL_HOME names. Each case writes a
 * file, or none, into a fresh temporary directory, points the variable at it and loads. It then
 * checks the page address, the debug and full-screen flags, and the cache, cookie and user-folder
 * paths. Each test unsets the variables it set before it returns. The last test checks that
 * defaultPageAddress builds a qrc address carrying the ini path.
 */
#include "app/config.h"
#include "platform/textcodec.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <sys/stat.h>

using posshell::app::Config;

namespace {

// One pos.ini content and its expected outcome; an expectedAddress equal to "default" means
// defaultPageAddress of the loaded posIniPath, resolved in the loop.
struct ConfigCase {
    const char* name;
    QByteArray posIni; // empty: no file
    QString expectedAddress;
    bool expectedDebug;
};

TEST(Config, PageAddressAndDebugFlag)
{
    const QString dflt = QStringLiteral("default");
    // A missing url gives the default page but an empty url gives an empty address. 调试模式 counts
    // only as a whole integer after trimming, so "on" and "1abc" give false and " 2 " gives true.
    // The file may be UTF-16LE with a BOM or GBK.
    const ConfigCase cases[] = {
        {"no pos.ini", {}, dflt, false},
        {"no url", "[系统设置]\r\n调试模式=1\r\n", dflt, true},
        {"empty url", "[系统设置]\r\nurl=\r\n", QString(), false},
        {"url", "[系统设置]\r\nurl=http://till/pos.php\r\n调试模式=0\r\n", "http://till/pos.php",
         false},
        {"debug not an integer", "[系统设置]\r\n调试模式=on\r\n", dflt, false},
        {"debug with trailing text", "[系统设置]\r\n调试模式=1abc\r\n", dflt, false},
        {"debug 2", "[系统设置]\r\n调试模式= 2 \r\n", dflt, true},
        {"utf-16le file with bom",
         "\xFF\xFE" + QByteArray(reinterpret_cast<const char*>(
                                     QStringLiteral("[系统设置]\r\nurl=http://收银/\r\n").utf16()),
                                 2 * QStringLiteral("[系统设置]\r\nurl=http://收银/\r\n").size()),
         QStringLiteral("http://收银/"), false},
        {"gbk file",
         posshell::platform::toGbk(QStringLiteral("[系统设置]\r\nurl=http://收银/\r\n")),
         QStringLiteral("http://收银/"), false},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        qputenv("POSSHELL_HOME", dir.path().toUtf8());
        // An empty posIni means no file is written.
        if (!c.posIni.isEmpty()) {
            QFile f(dir.filePath(QStringLiteral("pos.ini")));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.posIni);
        }
        Config config = Config::load({});
        const QString expected = c.expectedAddress == dflt
                                     ? posshell::app::defaultPageAddress(config.posIniPath)
                                     : c.expectedAddress;
        EXPECT_EQ(config.pageAddress, expected) << c.name;
        EXPECT_EQ(config.debug, c.expectedDebug) << c.name;
        EXPECT_EQ(config.cachePath, dir.filePath(QStringLiteral("cache"))) << c.name;
        // Only the folder name is checked here, as POSSHELL_STATE_DIR is unset; the next test pins
        // the full path.
        EXPECT_TRUE(config.cookiePath.endsWith(QLatin1String("/brisolhub"))) << c.name;
    }
    qunsetenv("POSSHELL_HOME");
}

// full_screen: a kiosk's window starts full screen; anything but a non-zero number leaves it as
// the page sizes it.
TEST(Config, FullScreen)
{
    // The empty line means no full_screen key at all.
    const std::pair<QByteArray, bool> cases[] = {
        {"", false},
        {"full_screen=1\r\n", true},
        {"full_screen=0\r\n", false},
        {"full_screen=yes\r\n", false},
    };
    for (const auto& [line, expected] : cases) {
        QTemporaryDir dir;
        qputenv("POSSHELL_HOME", dir.path().toUtf8());
        QFile f(dir.filePath(QStringLiteral("pos.ini")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // url is always set so only full_screen varies between cases.
        f.write("[系统设置]\r\nurl=http://till/\r\n" + line);
        f.close();
        EXPECT_EQ(Config::load({}).fullScreen, expected) << line.constData();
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
    EXPECT_EQ(config.pageAddress,
              posshell::app::defaultPageAddress(dir.filePath(QStringLiteral("pos.ini"))));
    EXPECT_FALSE(config.debug);
    EXPECT_EQ(config.userFolder, dir.filePath(QStringLiteral("state")));
    EXPECT_EQ(config.qvIniPath, dir.filePath(QStringLiteral("state/qv.ini")));
    EXPECT_EQ(config.cookiePath, dir.filePath(QStringLiteral("state/brisolhub")));
    qunsetenv("POSSHELL_STATE_DIR");
    qunsetenv("POSSHELL_HOME");
}

// Without a url the shell shows its own page, told where pos.ini is; nothing remote.
TEST(Config, DefaultPageIsShippedWithTheProgram)
{
    // A space, non-ASCII text, '+' and '%' in the path make the query round trip encode them;
    // reading it FullyDecoded must give the path back unchanged.
    const QString ini = QStringLiteral("/opt/收银 台/a+b%/pos.ini");
    const QUrl address(posshell::app::defaultPageAddress(ini));
    EXPECT_EQ(address.scheme(), QLatin1String("qrc"));
    EXPECT_EQ(address.path(), QLatin1String("/posshell/start.html"));
    EXPECT_EQ(QUrlQuery(address).queryItemValue(QStringLiteral("ini"), QUrl::FullyDecoded), ini);
    QFile page(QStringLiteral(":/posshell/start.html"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly)) << "the page is built into the program";
    EXPECT_TRUE(page.readAll().contains("url="));
}

} // namespace
