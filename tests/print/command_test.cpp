// The print command through the dialog channel: member checks, refresh by digest from a local
// HTTP server, binding and loading failures, outputs checked with poppler and zbar.
#include "bridge/textops.h"
#include "command_fixture.h"
#include "http_server.h"
#include "print/digest.h"
#include "report/value.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

using namespace posshell;
using test::PrintFixture;
using json = nlohmann::ordered_json;

namespace {

// Shown after a failed download when no template is on disk, always after DownloadFailed in the
// window log.
const QString NoTemplate =
    QStringLiteral("系统提示|对不起，您的系统没有可用的模板，请先下载模板！");
// Shown alone when a refresh fails but an older template is still there to print with.
const QString DownloadFailed = QStringLiteral("系统提示|下载失败,请检查网络是否异常！");

// Waits up to 30 s and returns only stdout. If the program cannot start, the output is empty, so a
// text check fails instead of the test stopping.
QString tool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// A file that cannot be opened reads as empty bytes, so a comparison with expected contents fails
// rather than throws.
QByteArray read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Files of a folder tree, for "nothing else was written".
QStringList filesUnder(const QString& dir)
{
    QStringList out;
    // Hidden files are listed too, so a leftover dot-file counts as written. Each path keeps the
    // leading "/" after the folder prefix is cut off, e.g. "/shop1/receipt.rmf".
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next().mid(dir.size());
    // Sorted so lists compare equal whatever order the iterator walks in.
    out.sort();
    return out;
}

} // namespace

// Each missing or unsafe member gets its own message under 系统提示, and the status stays 000. No
// Report folder is made and no download is tried. Unsafe values include a slash, a backslash, a
// drive colon or a leading "..".
TEST(PrintCommand, RequiredMembersAndPlainNames)
{
    struct Case {
        json extra;
        QString message;
    };
    // A null value makes command() erase that member, so null stands for "missing".
    const Case cases[] = {
        {{{"mb_file", nullptr}}, QStringLiteral("mb_file 未指定")},
        {{{"mb_file", "a/b"}}, QStringLiteral("mb_file 未指定")},
        {{{"mb_file", "a\\b"}}, QStringLiteral("mb_file 未指定")},
        {{{"mb_file", "c:x"}}, QStringLiteral("mb_file 未指定")},
        {{{"mb_file", "..x"}}, QStringLiteral("mb_file 未指定")},
        {{{"body", ""}}, QStringLiteral("body 未指定")},
        {{{"UserKEY", nullptr}}, QStringLiteral("UserKEY 未指定")},
        {{{"FileID", "..\\x"}}, QStringLiteral("FileID 未指定")},
        {{{"FileID", "/tmp"}}, QStringLiteral("FileID 未指定")},
        {{{"FileID", nullptr}}, QStringLiteral("FileID 未指定")},
    };
    for (const Case& c : cases) {
        PrintFixture f;
        test::HttpServer server;
        json cmd = f.command(c.extra);
        // A live update address shows that the member checks come first: the server must see no
        // request at all.
        cmd["update_rmf"] = server.url(QStringLiteral("/x")).toStdString();
        const QString done = f.run(cmd);
        SCOPED_TRACE(c.extra.dump());
        EXPECT_EQ(f.window.log, QStringList{QStringLiteral("系统提示|") + c.message});
        // Both [val] markers in the completion script are filled with the status, here 000.
        EXPECT_EQ(done, QStringLiteral("done('000','000')"));
        EXPECT_FALSE(QDir(f.folder() + QStringLiteral("/Report")).exists());
        EXPECT_TRUE(server.requests().empty());
    }
    // "调试" shows the body before the checks.
    PrintFixture f;
    // With 调试, the body is shown under 模板内容 before the member check fails. The status read
    // afterwards is still 000.
    f.run(f.command({{"操作", "调试"}, {"mb_file", nullptr}}));
    EXPECT_EQ(f.window.log, (QStringList{QStringLiteral("模板内容|") + test::kReceiptData,
                                         QStringLiteral("系统提示|mb_file 未指定")}));
    EXPECT_EQ(f.status(), QStringLiteral("000"));
}

// A number where text is expected gives no message and no completion script, so run() returns an
// empty string.
TEST(PrintCommand, MemberOfAnotherTypeEndsSilently)
{
    PrintFixture f;
    f.putTemplate();
    EXPECT_EQ(f.run(f.command({{"mb_file", 5}})), QString());
    EXPECT_TRUE(f.window.log.isEmpty());
}

TEST(PrintCommand, MissingTemplateIsDownloaded)
{
    struct Case {
        QString path;
        bool ok;
    };
    // Only the first two paths must download; every other path, and an empty address, must fail.
    const Case cases[] = {
        {QStringLiteral("/r.rmf"), true},       {QStringLiteral("/slow/r.rmf"), true},
        {QStringLiteral("/cut/r.rmf"), false},  {QStringLiteral("/stall/r.rmf"), false},
        {QStringLiteral("/status/404"), false}, {QStringLiteral("/status/500"), false},
        {QStringLiteral("/none.rmf"), false},   {QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        PrintFixture f;
        test::HttpServer server;
        server.put(QStringLiteral("r.rmf"), test::kReceiptTemplate);
        // An empty path sends an empty update_rmf rather than no member.
        const QString address = c.path.isEmpty() ? QString() : server.url(c.path);
        const QString done = f.run(f.command({{"update_rmf", address.toStdString()}}));
        // On success the saved file holds exactly the served bytes and no box is shown. The one
        // request carries the fixed User-Agent and Accept headers checked below.
        if (c.ok) {
            EXPECT_EQ(done, QStringLiteral("done('005','005')"));
            EXPECT_EQ(read(f.templateFile()), QByteArray(test::kReceiptTemplate));
            EXPECT_TRUE(f.window.log.isEmpty()) << f.window.log.join('\n').toStdString();
            ASSERT_EQ(server.requests().size(), 1u);
            const QByteArray head = server.requests().front();
            EXPECT_TRUE(head.contains("User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"));
            EXPECT_TRUE(head.contains("Accept: text/html, */*\r\n"));
        } else {
            // Status 001 follows the two messages in order: the failed download, then the missing
            // template.
            EXPECT_EQ(done, QStringLiteral("done('001','001')"));
            EXPECT_EQ(f.window.log, (QStringList{DownloadFailed, NoTemplate}));
            // Nothing half-written is left in the template folder.
            EXPECT_EQ(filesUnder(f.folder() + QStringLiteral("/Report")), QStringList());
        }
    }
}

// A stored template is refreshed only when the digest given differs from its own; when a refresh
// fails, the old file stays and is used.
TEST(PrintCommand, RefreshByDigestKeepsTheOldTemplateOnFailure)
{
    PrintFixture f;
    test::HttpServer server;
    const QByteArray newer = QByteArray(test::kReceiptTemplate).replace("Shop", "Shop2");
    server.put(QStringLiteral("r.rmf"), newer);
    f.putTemplate();
    // A matching digest must cause no request, even though update_rmf points at a newer file.
    const QString digest = print::file_md5(f.templateFile());

    // The same digest: no request.
    f.run(f.command({{"update_rmf", server.url("/r.rmf").toStdString()},
                     {"update_rmf_md5", digest.toStdString()}}));
    EXPECT_TRUE(server.requests().empty());
    // Every failing path uses the mismatched digest "0123". Printing still completes with 005 from
    // the old template, and DownloadFailed is the only box.
    for (const char* path : {"/cut/r.rmf", "/status/404", "/status/500"}) {
        SCOPED_TRACE(path);
        f.window.log.clear();
        const QString done = f.run(f.command(
            {{"update_rmf", server.url(path).toStdString()}, {"update_rmf_md5", "0123"}}));
        EXPECT_EQ(done, QStringLiteral("done('005','005')"));
        EXPECT_EQ(f.window.log, QStringList{DownloadFailed});
        EXPECT_EQ(read(f.templateFile()), QByteArray(test::kReceiptTemplate));
    }
    // A digest that differs (in any case) is refreshed with a template that has it.
    const QByteArray newerDigest = QCryptographicHash::hash(newer, QCryptographicHash::Md5).toHex();
    const auto before = server.requests().size();
    f.run(f.command({{"update_rmf", server.url("/r.rmf").toStdString()},
                     {"update_rmf_md5", newerDigest.toStdString()}}));
    EXPECT_EQ(server.requests().size(), before + 1);
    EXPECT_EQ(read(f.templateFile()), newer);
    // Only the template itself is left, with no temporary file beside it.
    EXPECT_EQ(filesUnder(f.folder() + QStringLiteral("/Report")),
              QStringList{QStringLiteral("/shop1/receipt.rmf")});
}

// The status is "code:message", with the code set by the failing step. A bad body gives 002, an
// unloadable template 002-1, bad Copies or 设计 003, and a save into a missing folder 004.
TEST(PrintCommand, FailuresCarryTheirStage)
{
    QTemporaryDir out;
    struct Case {
        json extra;
        QByteArray templ;
        QString code;
    };
    const Case cases[] = {
        {{{"body", "not json"}}, test::kReceiptTemplate, QStringLiteral("002")},
        {{{"body", "[1,2]"}}, test::kReceiptTemplate, QStringLiteral("002")},
        {{}, "this is no template", QStringLiteral("002-1")},
        {{{"操作", "打印"}, {"Copies", "three"}}, test::kReceiptTemplate, QStringLiteral("003")},
        {{{"操作", "打印"}, {"Copies", 1e9}}, test::kReceiptTemplate, QStringLiteral("003")},
        {{{"操作", "设计"}}, test::kReceiptTemplate, QStringLiteral("003")},
        {{{"操作", "保存"}, {"savefile", (out.path() + "/no/such/a.pdf").toStdString()}},
         test::kReceiptTemplate,
         QStringLiteral("004")},
        {{{"操作", "导出JPG"}, {"savefile", (out.path() + "/no/a.jpg").toStdString()}},
         test::kReceiptTemplate,
         QStringLiteral("004")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra.dump());
        PrintFixture f;
        f.putTemplate(c.templ);
        const QString done = f.run(f.command(c.extra));
        const QString status = f.status();
        // A status without the expected code and colon stops this case before the message split
        // below.
        ASSERT_TRUE(status.startsWith(c.code + QStringLiteral(":"))) << status.toStdString();
        const QString message = status.mid(c.code.size() + 1);
        EXPECT_FALSE(message.isEmpty());
        // The status goes into the script escaped, as it may hold quotes from the message text.
        EXPECT_EQ(done, QStringLiteral("done('%1','%1')").arg(bridge::escapeForScript(status)));
        // The box repeats the message: the full status, a full-width colon, then the message
        // again.
        EXPECT_EQ(f.window.messages(), QStringList{QStringLiteral("打印失败|") + status +
                                                   QStringLiteral("：") + message});
        // The main window comes back when it was hidden.
        EXPECT_EQ(f.window.log.count(QStringLiteral("hide")),
                  f.window.log.count(QStringLiteral("show")));
    }
    // None of the failed saves or exports left a file behind.
    EXPECT_EQ(filesUnder(out.path()), QStringList());
}

TEST(PrintCommand, SaveExportAndPreview)
{
    PrintFixture f;
    f.putTemplate();
    QTemporaryDir out;
    const QString pdf = out.filePath(QStringLiteral("r.pdf"));
    EXPECT_EQ(f.run(f.command({{"操作", "保存"}, {"savefile", pdf.toStdString()}})),
              QStringLiteral("done('005','005')"));
    // pdftotext reads the saved PDF back; the shop title and both data rows must be in it.
    const QString text = tool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    EXPECT_TRUE(text.contains(QStringLiteral("Corner Shop")) &&
                text.contains(QStringLiteral("Apple")) && text.contains(QStringLiteral("Pear")))
        << text.toStdString();

    const QString jpg = out.filePath(QStringLiteral("r.jpg"));
    EXPECT_EQ(f.run(f.command({{"操作", "导出JPG"}, {"savefile", jpg.toStdString()}})),
              QStringLiteral("done('005','005')"));
    // zbarimg decodes the QR code from the JPG, which must hold the body's url exactly.
    EXPECT_EQ(tool(QStringLiteral("zbarimg"), {QStringLiteral("-q"), QStringLiteral("--raw"), jpg})
                  .trimmed(),
              QStringLiteral("https://pay.example.cn/o/42"));

    // Without savefile the export writes nothing; an unknown operation prints nothing.
    for (const char* op : {"导出JPG", "", "其他"}) {
        // An export without savefile, an empty operation and an unknown one all end with 005. The
        // file check below proves none of them wrote to out.
        EXPECT_EQ(f.run(f.command({{"操作", op}})), QStringLiteral("done('005','005')"));
    }
    EXPECT_EQ(filesUnder(out.path()),
              (QStringList{QStringLiteral("/r.jpg"), QStringLiteral("/r.pdf")}));

    // The preview hides the main window until it is closed; its pages are then saved too.
    const QString afterPreview = out.filePath(QStringLiteral("p.pdf"));
    // The preview runs modally and run() would not return; this timer closes any modal widget
    // every 100 ms.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QWidget* w = QApplication::activeModalWidget())
            w->close();
    });
    closer.start(100);
    f.window.log.clear();
    EXPECT_EQ(f.run(f.command({{"操作", "预览"}, {"savefile", afterPreview.toStdString()}})),
              QStringLiteral("done('005','005')"));
    // Exactly one hide then one show: the window is hidden only while the preview is open.
    EXPECT_EQ(f.window.log, (QStringList{QStringLiteral("hide"), QStringLiteral("show")}));
    EXPECT_TRUE(tool(QStringLiteral("pdftotext"), {afterPreview, QStringLiteral("-")})
                    .contains(QStringLiteral("Corner Shop")));
}

// Counts below 1 (0, -3, 0.5) end at 1. Halves go to the even neighbour: 1.5→2, 2.5→2, 3.5→4. The
// limit 999 itself is allowed.
TEST(PrintCommand, CopiesRoundHalfToEven)
{
    const std::pair<json, int> cases[] = {
        {json::object(), 1},    {{{"Copies", 0}}, 1},     {{{"Copies", -3}}, 1},
        {{{"Copies", 0.5}}, 1}, {{{"Copies", 1.5}}, 2},   {{{"Copies", 2.5}}, 2},
        {{{"Copies", 3.5}}, 4}, {{{"Copies", 999}}, 999},
    };
    for (const auto& [c, n] : cases)
        EXPECT_EQ(print::copiesFrom(c, 999), n) << c.dump();
    // One over the limit throws rather than being clamped.
    EXPECT_THROW(print::copiesFrom({{"Copies", 1000}}, 999), posshell::report::ReportError);
}

TEST(PrintCommand, CopiesAsNumberTextOrWrongType)
{
    // A numeric text counts as its number; null and every other type take the failure path.
    struct Case {
        json copies;
        QString status;
    };
    const QString wrong = QStringLiteral("003:Copies is not a number");
    // Numeric text is trimmed before parsing, and "-4" is accepted and then raised to 1. Text such
    // as "nan" or "inf", booleans and arrays count as not a number. "1000" fails with the limit
    // message instead.
    const Case cases[] = {
        {2, QStringLiteral("005")},
        {"2", QStringLiteral("005")},
        {" 2.5 ", QStringLiteral("005")},
        {"-4", QStringLiteral("005")},
        {nullptr, wrong},
        {"", wrong},
        {"two", wrong},
        {"nan", wrong},
        {"inf", wrong},
        {true, wrong},
        {json::array({2}), wrong},
        {"1000", QStringLiteral("003:Copies 1000 is more than 999")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.copies.dump());
        PrintFixture f;
        f.putTemplate();
        json command = f.command({{"操作", "保存"}});
        command["Copies"] = c.copies;
        f.run(command);
        // Only the status left by the command is compared, for success and for both failure texts.
        EXPECT_EQ(f.status(), c.status);
    }
    const std::pair<json, int> counts[] = {
        {"2", 2}, {" 2.5 ", 2}, {"3.5", 4}, {"-4", 1}, {"1e2", 100}};
    for (const auto& [copies, n] : counts)
        EXPECT_EQ(print::copiesFrom({{"Copies", copies}}, 999), n) << copies.dump();
}

// Without entries in pos.ini, both servers fall back to the start address and the sign text is
// empty.
TEST(PrintCommand, TemplateServicesFromPosIni)
{
    test::TestEnvironment env;
    auto t = print::readTemplateServices(env.posIni, QStringLiteral("http://start.example"));
    EXPECT_EQ(t.marketServer, QStringLiteral("http://start.example"));
    EXPECT_EQ(t.cloudServer, QStringLiteral("http://start.example"));
    EXPECT_EQ(t.marketSignText, QString());
    env.posIni.writeString(print::TemplateServicesSection, QStringLiteral("模板市场"),
                           QStringLiteral("http://127.0.0.1:8/"));
    env.posIni.writeString(print::TemplateServicesSection, QStringLiteral("市场签名"),
                           QStringLiteral("s3"));
    t = print::readTemplateServices(env.posIni, QStringLiteral("http://start.example"));
    // The trailing slash written under 模板市场 is dropped from the market server.
    EXPECT_EQ(t.marketServer, QStringLiteral("http://127.0.0.1:8"));
    EXPECT_EQ(t.marketSignText, QStringLiteral("s3"));
}
