// Reprints through a CUPS server of the test's own (root only): the journal keeps the very bytes
// the queue received, and "重打印" sends them again unchanged after the template and the clock
// have changed, to the same queue or another, from the page or the cashier's window.
#include "command_fixture.h"
#include "print/reprint_window.h"
#include "support/cups_server.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QTest>

#include <ctime>

using namespace posshell;
using nlohmann::ordered_json;

namespace {

// Prints the clock, so that rendering the receipt again would show when.
const char* const kClockTemplate = R"(<report version="1">
  <page width="80" roll="true" margin-left="2" margin-top="2" margin-right="2" margin-bottom="3"/>
  <band type="ReportTitle" name="Title" height="16">
    <memo name="Shop" x="0" y="0" width="76" height="7">[_shop]</memo>
    <memo name="When" x="0" y="8" width="76" height="7">[DATE] [TIME]</memo>
  </band>
  <band type="MasterData" name="Rows" dataset="rows" height="5">
    <memo name="RowName" x="0" y="0" width="50" height="5">[rows.name]</memo>
  </band>
</report>)";

// [val] in the done template becomes the variable name; the value itself comes back through the
// page variable v.
QString ask(test::PrintFixture& f, ordered_json c, const char* doneMember)
{
    c["variable"] = "v";
    c[doneMember] = "got([val])";
    EXPECT_EQ(f.run(c), QStringLiteral("got(v)"));
    return f.page.variable(QStringLiteral("v"));
}

// Returns only the rows of the listing, newest first.
ordered_json newest(test::PrintFixture& f)
{
    return ordered_json::parse(
        ask(f, {{"cmd", "打印记录"}}, "事件_打印记录").toStdString())["rows"];
}

// Each queue sends its jobs over a socket to the given QTcpServer; waiteof=false tells the CUPS
// socket backend not to wait for the listener to close its side.
bool addQueue(test::CupsServer& cups, const QString& name, QTcpServer& printer)
{
    QString out;
    const bool ok =
        cups.lpadmin({QStringLiteral("-p"), name, QStringLiteral("-E"), QStringLiteral("-v"),
                      QStringLiteral("socket://127.0.0.1:%1/?waiteof=false").arg(printer.serverPort())},
                     &out);
    EXPECT_TRUE(ok) << out.toStdString();
    return ok;
}

} // namespace

TEST(PrintJournalCups, ReprintSendsTheFirstJobsBytes)
{
    test::CupsServer cups;
    // When the private CUPS server cannot be started, error says why and the test is skipped
    // rather than failed.
    if (!cups.start())
        GTEST_SKIP() << cups.error.toStdString();
    QTcpServer till, other;
    ASSERT_TRUE(till.listen(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(addQueue(cups, QStringLiteral("till"), till));
    ASSERT_TRUE(addQueue(cups, QStringLiteral("other"), other));
    ASSERT_TRUE(cups.lpadmin({QStringLiteral("-d"), QStringLiteral("till")}));
    // CUPS_SERVER points the CUPS client library at this server's socket; it is unset again at the
    // end.
    qputenv("CUPS_SERVER", cups.socketPath.toUtf8());
    // A null value means TZ was unset, which decides how it is restored at the end.
    const QByteArray zone = qgetenv("TZ");

    test::PrintFixture f;
    f.putTemplate(kClockTemplate);
    ASSERT_EQ(f.run(f.command({{"操作", "打印"}})), QStringLiteral("done('005','005')"));
    const QByteArray first = test::receiveJob(till, 60000);
    ASSERT_TRUE(first.startsWith("%PDF")) << first.left(32).toStdString();
    ordered_json rows = newest(f);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["printer"], "till");
    EXPECT_EQ(rows[0]["jobs"].size(), 1u);
    // The journal's byte count equals what the queue received.
    EXPECT_EQ(rows[0]["bytes"], first.size());

    // Another template, another clock (local time half a day away).
    f.putTemplate(QByteArray(kClockTemplate).replace("[_shop]", "Changed [_shop]"));
    // Kiritimati is UTC+14 and Pago Pago UTC-11; whichever one the zone is not gets picked, so the
    // local clock always moves, and tzset makes the C library read TZ again.
    qputenv("TZ", zone == "Pacific/Kiritimati" ? "Pacific/Pago_Pago" : "Pacific/Kiritimati");
    tzset();

    // After the template and the clock have changed, reprinting id 1 still delivers exactly the
    // first job's bytes.
    EXPECT_EQ(ask(f, {{"cmd", "重打印"}, {"记录号", "1"}}, "事件_重打印结束"),
              QStringLiteral("005"));
    EXPECT_EQ(test::receiveJob(till, 60000), first);
    // Two copies arrive as two separate jobs at the other queue, each identical to the first job.
    EXPECT_EQ(ask(f, {{"cmd", "重打印"}, {"记录号", "1"}, {"打印机", "other"}, {"Copies", "2"}},
                  "事件_重打印结束"),
              QStringLiteral("005"));
    for (int copy = 0; copy < 2; ++copy)
        EXPECT_EQ(test::receiveJob(other, 60000), first) << "copy " << copy;
    EXPECT_EQ(
        ask(f, {{"cmd", "重打印"}, {"记录号", "1"}, {"打印机", "nowhere"}}, "事件_重打印结束"),
        QStringLiteral("003:printer \"nowhere\" is not available"));

    // Newest first: the failed reprint to nowhere, the reprint to other with two job ids, the
    // reprint to till, and the original print with reprint_of 0.
    rows = newest(f);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0]["reprint_of"], 1);
    EXPECT_EQ(rows[0]["status"], "003:printer \"nowhere\" is not available");
    EXPECT_EQ(rows[1]["reprint_of"], 1);
    EXPECT_EQ(rows[1]["printer"], "other");
    EXPECT_EQ(rows[1]["copies"], 2);
    EXPECT_EQ(rows[1]["jobs"].size(), 2u);
    EXPECT_EQ(rows[2]["reprint_of"], 1);
    EXPECT_EQ(rows[2]["printer"], "till");
    EXPECT_EQ(rows[3]["reprint_of"], 0);

    // Rendering again now would not give the same receipt.
    ASSERT_EQ(f.run(f.command({{"操作", "打印"}})), QStringLiteral("done('005','005')"));
    const QByteArray fresh = test::receiveJob(till, 60000);
    EXPECT_TRUE(fresh.startsWith("%PDF"));
    EXPECT_NE(fresh, first);

    // The cashier's window: the oldest receipt chosen with the keyboard, Enter prints it.
    print::ReprintWindow w(f.module.journal());
    w.reload();
    w.show();
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.entries()->setFocus();
    // End selects the last row, the oldest entry id 1, and Return reprints it.
    QTest::keyClick(w.entries(), Qt::Key_End);
    ASSERT_EQ(w.entries()->currentItem()->data(Qt::UserRole).toLongLong(), 1);
    QTest::keyClick(w.entries(), Qt::Key_Return);
    EXPECT_EQ(test::receiveJob(till, 60000), first);
    EXPECT_EQ(w.outcome()->text(), QStringLiteral("已重打印 #1"));
    EXPECT_TRUE(f.window.messages().isEmpty()) << f.window.messages().join('\n').toStdString();

    // Restores TZ and CUPS_SERVER as they were, so later tests in the process are unaffected.
    if (zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    tzset();
    qunsetenv("CUPS_SERVER");
}
