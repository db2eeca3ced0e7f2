// "下载" and the relay's forwards as the Windows tills' client behaved, and never writing through
// what is planted at the save path.
#include "net_fixture.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace posshell;
using namespace posshell::test;
using json = nlohmann::ordered_json;

namespace {

// Fixture for "下载" with a 5 s stall timeout; "C:\" save paths land in the drive_c folder under the
// test environment, which SetUp creates so every case path resolves inside it.
class SafeDownloads : public NetFixture {
protected:
    void SetUp() override
    {
        setSetting(net::setting::DownloadStallTimeout, QStringLiteral("5"));
        bind();
        drive = env.dir.filePath("drive_c");
        QDir().mkpath(drive);
    }
    // Runs "下载" and returns what its end script said.
    QString download(const QString& url, const QString& path)
    {
        // The end script "done([code])" comes back with [code] filled in; the tests expect 1 for a
        // finished download and -1 for any failure.
        dialog(json{{"cmd", "下载"},
                    {"事件_下载结束", "done([code])"},
                    {"下载地址", url.toStdString()},
                    {"保存路径", path.toStdString()}});
        // An empty string means no script ran at all, which no case here expects.
        return page.scripts.isEmpty() ? QString() : page.scripts.last();
    }
    static QByteArray read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
    }

    Peer& peer = sharedPeer();
    QString drive;
};

// Each planted node stands at a save path: a link to a file outside drive_c, a link to a folder
// outside it, a FIFO, a character device and a name with an embedded NUL. Every download must
// report -1 and leave what it points at unchanged.
TEST_F(SafeDownloads, PlantedLinksPipesAndDevicesAreNeverWrittenThrough)
{
    const QString outside = env.dir.filePath("outside");
    QDir().mkpath(outside);
    QFile victim(outside + "/victim");
    ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
    victim.write("victim");
    victim.close();
    ASSERT_EQ(::symlink(QFile::encodeName(outside + "/victim").constData(),
                        QFile::encodeName(drive + "/planted.bin").constData()),
              0);
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                        QFile::encodeName(drive + "/linkdir").constData()),
              0);
    // Writing to a FIFO would block or feed a reader; lstat later checks that it is still a FIFO
    // and was not replaced by a regular file.
    ASSERT_EQ(::mkfifo(QFile::encodeName(drive + "/pipe").constData(), 0600), 0);
    // A device of the test's own as root (the kernel's "full" device), so that a fault costs no
    // /dev/full of the machine; other users cannot replace /dev/full anyway.
    const bool root = geteuid() == 0;
    const QString device = root ? drive + "/full" : QStringLiteral("/dev/full");
    if (root) {
        // Creating a character device needs root, so only root gets a private node; other users
        // pass /dev/full itself.
        ASSERT_EQ(::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0600, makedev(1, 7)), 0);
    }
    // Unlike the others, the non-root device case is given as an absolute host path. The NUL case
    // is checked below: no file named "nul" may appear, so the name was not cut at the NUL.
    const QString cases[] = {
        "C:\\planted.bin",
        "C:\\linkdir\\through.bin",
        "C:\\pipe",
        root ? "C:\\full" : device,
        QStringLiteral("C:\\nul") + QChar(u'\0') + "0.bin",
    };
    for (const QString& path : cases) {
        EXPECT_EQ(download(peer.url("/large?n=10"), path), "done(-1)") << path.toStdString();
    }
    EXPECT_EQ(read(outside + "/victim"), "victim");
    EXPECT_FALSE(QFile::exists(outside + "/through.bin"));
    // lstat rather than stat, so the node itself is inspected and not what a link leads to.
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(drive + "/pipe").constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(::lstat(QFile::encodeName(device).constData(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_FALSE(QFile::exists(drive + "/nul"));
    // The same download to a plain name works.
    EXPECT_EQ(download(peer.url("/large?n=10"), "C:\\plain.bin"), "done(1)");
}

// /drip keeps sending, so the 5 s stall timeout never fires; only the 1 s total limit, set after
// bind, ends the download, and the old file keeps "old".
TEST_F(SafeDownloads, ADripEndsAtTheTotalTimeLimit)
{
    setSetting(net::setting::DownloadTotalTimeout, QStringLiteral("1"));
    QFile old(drive + "/drip.bin");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    EXPECT_EQ(download(peer.url("/drip"), "C:\\drip.bin"), "done(-1)");
    EXPECT_EQ(read(drive + "/drip.bin"), "old");
}

TEST_F(SafeDownloads, AddressesGoInGbkAndRedirectsAreNotFollowed)
{
    // The peer's /raw-path echoes the target it received, so the expected text shows the
    // characters sent as GBK bytes and the space as %20, not as UTF-8.
    EXPECT_EQ(download(peer.url(QStringLiteral("/raw-path?q=中 文")), "C:\\p.txt"), "done(1)");
    EXPECT_EQ(read(drive + "/p.txt"), "/raw-path?q=%D6%D0%20%CE%C4");
    EXPECT_EQ(download(peer.url("/redirect"), "C:\\r.txt"), "done(-1)");
    EXPECT_FALSE(QFile::exists(drive + "/r.txt"));
}

// The address is reported in the percent-encoded form the download carried, not decoded.
TEST_F(SafeDownloads, BrowserDownloadsReportTheAddressAsTheBrowserHadIt)
{
    net::BrowserDownload d;
    d.id = 1;
    d.fullPath = "/x/a.zip";
    d.url = QUrl("http://127.0.0.1/%E4%B8%AD%20a.zip?q=%26");
    // window.watcher is the callback the module installed on the window; shutting the module down
    // clears it.
    window.watcher(d);
    EXPECT_TRUE(page.scripts.last().contains("Url:\"http://127.0.0.1/%E4%B8%AD%20a.zip?q=%26\""))
        << page.scripts.last().toStdString();
}

class RelayFace : public NetFixture {
protected:
    void SetUp() override { bind(); }
};

// /headers answers with the User-Agent and Accept it received, joined by '|', and the relay passes
// that body back to curl.
TEST_F(RelayFace, ForwardsCarryTheTillsUserAgentAndAccept)
{
    const int port = freePort();
    dialog(json{{"cmd", "启动服务器"},
                {"回传URL", sharedPeer().url("/headers").toStdString()},
                {"接收事件", ""},
                {"操作类型", "pay"},
                {"端口", std::to_string(port)}});
    const CurlResult r = curl({QStringLiteral("http://127.0.0.1:%1/?body=x").arg(port)});
    EXPECT_EQ(r.body, "Mozilla/3.0 (compatible; Indy Library)|text/html, */*");
}

} // namespace

namespace {

// page.onPump runs whenever the download lets the window's events run; shutdown happens inside it,
// mid-body.
TEST_F(SafeDownloads, ShuttingDownEndsADownloadInFlight)
{
    // The module shuts down (the shell quits) while the body drips: the download ends at once,
    // long before the ten minutes of its total limit.
    page.onPump = [this] {
        // The first script is the progress start call, so a second one means body bytes have been
        // counted.
        if (page.scripts.size() >= 2) // the body has started arriving
            module.shutdown();
    };
    dialog(json{{"cmd", "下载"},
                {"事件_下载进度", "prog"},
                {"事件_下载结束", "done([code])"},
                {"下载地址", peer.url("/drip").toStdString()},
                {"保存路径", "C:\\drip.bin"}});
    // Cleared so later pumps of the fixture do not shut the module down again.
    page.onPump = nullptr;
    EXPECT_EQ(page.scripts.last(), "done(-1)");
    // Only "done(-1)" ends the run, and no partial file is left behind.
    EXPECT_FALSE(QFile::exists(drive + "/drip.bin"));
}

} // namespace
