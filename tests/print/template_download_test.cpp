// Template downloads as the Windows tills' client made them: no redirects, a size cap, the digest
// checked before the old template is replaced, GBK addresses, and a window that can be closed.
#include "command_fixture.h"
#include "http_server.h"
#include "print/digest.h"
#include "print/form_update.h"

#include <QCryptographicHash>
#include <QTimer>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace posshell;
using namespace posshell::test;

namespace {

const QString DownloadFailed = QStringLiteral("系统提示|下载失败,请检查网络是否异常！");

QByteArray read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

QByteArray md5Of(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

} // namespace

TEST(TemplateDownload, FailedRefreshesKeepTheOldTemplate)
{
    const QByteArray newer = QByteArray(kReceiptTemplate).replace("Shop", "Shop2");
    const QByteArray huge = newer + QByteArray(4096, ' ');
    struct Case {
        const char* what;
        QString path;
        QByteArray md5;
        bool installed;
    };
    const Case cases[] = {
        {"a redirect (to a login page) is a failure", "/status/302", md5Of(newer), false},
        {"a wrong digest is a failure", "/r.rmf", QByteArray(32, 'A'), false},
        {"over the size cap", "/huge.rmf", md5Of(huge), false},
        {"the digest asked for, in lower case", "/r.rmf", md5Of(newer), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        print::DownloadLimits limits{5, 2, 30};
        limits.maxBytes = huge.size() - 1;
        PrintFixture f(limits);
        HttpServer server;
        server.put(QStringLiteral("r.rmf"), newer);
        server.put(QStringLiteral("huge.rmf"), huge);
        f.putTemplate();
        EXPECT_EQ(f.run(f.command({{"update_rmf", server.url(c.path).toStdString()},
                                   {"update_rmf_md5", c.md5.toStdString()}})),
                  QStringLiteral("done('005','005')"));
        EXPECT_EQ(read(f.templateFile()), c.installed ? newer : QByteArray(kReceiptTemplate));
        EXPECT_EQ(f.window.log, c.installed ? QStringList() : QStringList{DownloadFailed});
        EXPECT_EQ(server.requests().size(), 1u); // a redirect is not followed
        EXPECT_EQ(
            QDir(QFileInfo(f.templateFile()).absolutePath()).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("receipt.rmf")});
    }
}

TEST(TemplateDownload, AddressesGoInGbk)
{
    PrintFixture f;
    HttpServer server;
    server.put(QStringLiteral("r.rmf"), kReceiptTemplate);
    f.run(f.command({{"update_rmf", server.url(QStringLiteral("/r.rmf?n=模板 1")).toStdString()}}));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(server.requests()[0].startsWith("GET /r.rmf?n=%C4%A3%B0%E5%201 HTTP/1.1\r\n"))
        << server.requests()[0].toStdString();
    EXPECT_EQ(read(f.templateFile()), QByteArray(kReceiptTemplate));
}

TEST(TemplateDownload, ClosingTheWindowEndsTheDownloadAtOnce)
{
    // The server sends half and then nothing for as long as it runs: only the close can end
    // the download before the stall limit of a minute.
    HttpServer server;
    server.put(QStringLiteral("r.rmf"), kReceiptTemplate);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("r.rmf"));
    QStringList boxes;
    print::TForm_update form([&](const QString& text) { boxes << text; }, {5, 60, 600});
    form.show();
    // Closed from inside the window's own loop, once the request has reached the server.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (!server.requests().empty())
            form.close();
    });
    closer.start(10);
    form.downloadAndClose(server.url(QStringLiteral("/stall/r.rmf")), target);
    EXPECT_FALSE(QFile::exists(target));
    // Ended by the user: not reported as a network failure.
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
}

TEST(TemplateDownload, ShuttingDownEndsTheDownloadAtOnce)
{
    // The module shuts down (the shell quits) while the server holds the body back: the
    // download ends at once, without a box, and the print command goes on.
    PrintFixture f(print::DownloadLimits{5, 60, 600});
    HttpServer server;
    server.put(QStringLiteral("r.rmf"), kReceiptTemplate);
    f.putTemplate();
    QTimer quit;
    QObject::connect(&quit, &QTimer::timeout, [&] {
        if (!server.requests().empty())
            f.module.shutdown();
    });
    quit.start(10);
    EXPECT_EQ(
        f.run(f.command({{"update_rmf", server.url(QStringLiteral("/stall/r.rmf")).toStdString()},
                         {"update_rmf_md5", md5Of("other").toStdString()}})),
        QStringLiteral("done('005','005')"));
    EXPECT_TRUE(f.window.log.isEmpty()) << f.window.log.join('\n').toStdString();
    EXPECT_EQ(read(f.templateFile()), QByteArray(kReceiptTemplate));
}

TEST(TemplateDownload, SymlinkedTemplateIsNotWrittenThrough)
{
    PrintFixture f;
    HttpServer server;
    server.put(QStringLiteral("r.rmf"), kReceiptTemplate);
    QTemporaryDir outside;
    const QString victim = outside.filePath(QStringLiteral("victim"));
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write("victim");
    v.close();
    QDir().mkpath(QFileInfo(f.templateFile()).absolutePath());
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(),
                        QFile::encodeName(f.templateFile()).constData()),
              0);
    f.run(f.command({{"update_rmf", server.url(QStringLiteral("/r.rmf")).toStdString()},
                     {"update_rmf_md5", md5Of(kReceiptTemplate).toStdString()}}));
    EXPECT_EQ(read(victim), "victim");
    EXPECT_TRUE(QFileInfo(f.templateFile()).isSymLink());
}

TEST(TemplateDownload, OutputFilesAreNotWrittenThroughLinksOrOverDevices)
{
    PrintFixture f;
    f.putTemplate();
    QTemporaryDir out;
    const QString victim = out.filePath(QStringLiteral("victim"));
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write("victim");
    v.close();
    const QString link = out.filePath(QStringLiteral("link.out"));
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(link).constData()),
              0);
    // A device of the test's own as root (the kernel's "full" device), so that a fault costs no
    // /dev/full of the machine; other users cannot replace /dev/full anyway.
    const QString device = geteuid() == 0 ? out.filePath("full") : QStringLiteral("/dev/full");
    if (geteuid() == 0) {
        ASSERT_EQ(::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0600, makedev(1, 7)), 0);
    }
    for (const char* op : {"保存", "导出JPG"}) {
        for (const QString& target : {link, device}) {
            SCOPED_TRACE(std::string(op) + " " + target.toStdString());
            const QString done =
                f.run(f.command({{"操作", op}, {"savefile", target.toStdString()}}));
            EXPECT_NE(done, QStringLiteral("done('005','005')"));
        }
    }
    EXPECT_EQ(read(victim), "victim");
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(device).constData(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(TemplateDownload, MarketAddressSendsGbkUnderTheSignature)
{
    const print::TemplateServices s{
        QStringLiteral("http://127.0.0.1:8"), QStringLiteral("sig"), {}};
    const QString address =
        print::marketAddress(s, QStringLiteral("中"), QStringLiteral("模板"),
                             QStringLiteral("ReportMachine"), QStringLiteral("ABC"));
    const QString signedQuery =
        QStringLiteral("mb_id=模板&mb_type=ReportMachine&rndstr=ABC&user_key=中&ver=1.1");
    EXPECT_EQ(address, QStringLiteral("http://127.0.0.1:8/moban.asp?mb_id=%C4%A3%B0%E5&mb_type="
                                      "ReportMachine&rndstr=ABC&user_key=%D6%D0&ver=1.1&sign=") +
                           print::TextMD5(signedQuery + QStringLiteral("&key=sig")));
}
