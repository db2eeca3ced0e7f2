// "下载" against tests/net/peer.py as the download source, and browser downloads' reports.
#include "net_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace posshell;
using namespace posshell::test;
using json = nlohmann::ordered_json;

namespace {

// Fixture for "下载" with a 2 s stall timeout; the working folder is a temporary one for the test,
// so relative save paths land there, and TearDown restores the old folder before the base
// fixture's own teardown.
class Downloads : public NetFixture {
protected:
    void SetUp() override
    {
        setSetting(net::setting::DownloadStallTimeout, QStringLiteral("2"));
        bind();
        previous = QDir::currentPath();
        QDir::setCurrent(folder.path()); // where relative paths land
    }
    void TearDown() override
    {
        QDir::setCurrent(previous);
        NetFixture::TearDown();
    }
    // An empty progress name leaves out 事件_下载进度 entirely; the end script is always
    // done("[file]",[code]), with the save path and the result code filled in.
    void download(const QString& url, const QString& path,
                  const QString& progress = QStringLiteral("prog"))
    {
        json c{{"cmd", "下载"}};
        if (!progress.isEmpty())
            c["事件_下载进度"] = progress.toStdString();
        c["事件_下载结束"] = "done(\"[file]\",[code])";
        c["下载地址"] = url.toStdString();
        c["保存路径"] = path.toStdString();
        dialog(c);
    }
    QByteArray read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
    }

    QTemporaryDir folder;
    QString previous;
    Peer& peer = sharedPeer();
};

TEST_F(Downloads, BodyGoesToTheFileWithProgressAndTheEndScript)
{
    // Drive C is the program folder's drive_c unless pos.ini names another folder.
    const QString c = env.dir.filePath("drive_c/t");
    QDir().mkpath(c);
    download(peer.url("/large?n=300000"), "C:\\t\\a.txt");
    const QByteArray body = read(c + "/a.txt");
    // On a size mismatch the collected scripts are printed to show how the download ended.
    ASSERT_EQ(body.size(), 300000) << page.scripts.join("\n").toStdString();
    // One byte of the peer's pattern is checked, so a file of the right size but the wrong content
    // fails.
    EXPECT_EQ(uchar(body[257]), 1);
    ASSERT_GE(page.scripts.size(), 3);
    // The first progress call gives -1 and the total, 300000; the one before the end script gives
    // the final count, and the end script shows the path with its backslashes doubled as in a
    // script string.
    EXPECT_EQ(page.scripts.first(), "prog(-1,300000);");
    EXPECT_EQ(page.scripts[page.scripts.size() - 2], "prog(300000);");
    EXPECT_EQ(page.scripts.last(), R"(done("C:\\t\\a.txt",1))");
    // At least one pump shows the window's events were served while the body arrived.
    EXPECT_GT(page.pumps, 0);
    // Hidden files are listed too, so any leftover temporary file would show up next to a.txt.
    EXPECT_EQ(QDir(c).entryList(QDir::Files | QDir::Hidden), QStringList{"a.txt"});
    // A path that has no meaning here fails like any other download.
    download(peer.url("/large?n=10"), "\\\\host\\share\\a.txt");
    EXPECT_EQ(page.scripts.last(), R"(done("\\\\host\\share\\a.txt",-1))");
}

TEST_F(Downloads, FailuresLeaveNoFileAndKeepAnOldOne)
{
    // A 404, a redirect, a body cut short, a server that stalls, a closed port and an empty
    // address: each must end with -1.
    const QString cases[] = {
        peer.url("/status?code=404"),
        peer.url("/redirect"),
        peer.url("/cut?n=100000"),
        peer.url("/hang"), // stalls past download_stall_timeout
        QStringLiteral("http://127.0.0.1:%1/").arg(freePort()),
        QString(),
    };
    for (const QString& url : cases) {
        // Cleared so that last() is this case's end script.
        page.scripts.clear();
        download(url, "new.bin");
        EXPECT_EQ(page.scripts.last(), R"(done("new.bin",-1))") << url.toStdString();
        EXPECT_FALSE(QFile::exists("new.bin")) << url.toStdString();

        QFile old("old.bin");
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        // The same failure aimed at an existing file must leave its old contents in place.
        download(url, "old.bin");
        EXPECT_EQ(read("old.bin"), "old") << url.toStdString();
    }
    // Only old.bin remains, so no failure left a temporary or partial file.
    EXPECT_EQ(QDir().entryList(QDir::Files | QDir::Hidden), QStringList{"old.bin"});
    // A folder that does not exist.
    download(peer.url("/large?n=10"), "no/such/folder/x.bin");
    EXPECT_EQ(page.scripts.last(), R"(done("no/such/folder/x.bin",-1))");
}

TEST_F(Downloads, ALargeBodyIsStreamedAndReplacesTheOldFile)
{
    QFile old("big.bin");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    // 64 MiB, passed without a progress name, so the only script is the end one.
    const int size = 64 * 1024 * 1024;
    download(peer.url(QStringLiteral("/large?n=%1").arg(size)), "big.bin", QString());
    EXPECT_EQ(QFileInfo("big.bin").size(), size);
    EXPECT_EQ(page.scripts, QStringList{R"(done("big.bin",1))"});
}

TEST_F(Downloads, WithoutProgressMemberNoCallsAndTheNameIsCleared)
{
    // This first download sets the progress name "prog"; the second, which has no such member,
    // must not reuse it.
    download(peer.url("/large?n=10"), "a.bin");
    page.scripts.clear();
    download(peer.url("/large?n=10"), "b.bin", QString());
    EXPECT_EQ(page.scripts, QStringList{R"(done("b.bin",1))"});
}

TEST_F(Downloads, CookiesCarryOverBetweenDownloads)
{
    // /cookie-get returns the cookie it was sent, so the second download shows the jar kept what
    // /cookie-set gave the first.
    download(peer.url("/cookie-set"), "c1.txt", QString());
    download(peer.url("/cookie-get"), "c2.txt", QString());
    EXPECT_EQ(read("c2.txt"), "till=42");
}

TEST_F(Downloads, ASecondDownloadWhileOneRunsEndsAtOnceWithMinusOne)
{
    // A command taken while the first download lets the window's events run (one that came
    // over the command server) asks for a second download.
    bool asked = false;
    // The flag makes the nested download start once, from the first pump of the running download.
    page.onPump = [&] {
        if (asked)
            return;
        asked = true;
        download(peer.url("/large?n=10"), "second.bin", QStringLiteral("prog2"));
    };
    download(peer.url("/large?n=300000"), "first.bin");
    ASSERT_TRUE(asked);
    ASSERT_GE(page.scripts.size(), 3);
    // The second ended before the first went on, without touching its file...
    EXPECT_EQ(page.scripts.first(), R"(done("second.bin",-1))");
    EXPECT_FALSE(QFile::exists("second.bin"));
    // ...and the first ran to its end, its progress now under the name the second set.
    EXPECT_EQ(page.scripts[1], "prog2(-1,300000);");
    EXPECT_EQ(page.scripts.last(), R"(done("first.bin",1))");
    EXPECT_EQ(QFileInfo("first.bin").size(), 300000);
}

TEST_F(Downloads, BrowserDownloadsAreReportedToQvDown)
{
    ASSERT_TRUE(window.watcher);
    net::BrowserDownload d;
    d.id = 3;
    d.receivedBytes = 5;
    d.fullPath = "C:\\Users\\x\\a.zip";
    d.url = QUrl("http://127.0.0.1/a.zip");
    window.watcher(d);
    // The path's backslashes become forward slashes, and end_time is empty.
    EXPECT_EQ(page.scripts.last(), "qv_down({end_time:\"\",ReceivedBytes:5,id:3,FullPath:\"C:/"
                                   "Users/x/a.zip\",Url:\"http://127.0.0.1/a.zip\"});");
    // Shutting the module down removes the watcher it installed on the window.
    module.shutdown();
    EXPECT_FALSE(window.watcher);
}

} // namespace
