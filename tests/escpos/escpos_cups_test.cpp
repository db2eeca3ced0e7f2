// posshell's ESC/POS driver in a real cupsd started by the test: its PPDs, its filter, CUPS'
// socket and serial backends, and the simulated printer on loopback TCP and on a
// pseudo-terminal. Receipts go through the print command "打印" as the page sends them.
#include "escpos/threshold.h"
#include "print/command_fixture.h"
#include "platform/raw_printer.h"
#include "print/form_rm.h"
#include "support/cups_server.h"
#include "support/escpos_printer.h"

#include <QImage>
#include <QTemporaryDir>

#include <cups/cups.h>
#include <nlohmann/json.hpp>

using namespace posshell;

namespace {

// The JSON body for every receipt in these tests. The same text goes to the print command and to
// rendered(), so the expected image and the printed strip come from identical data.
const char* const kDemoData =
    R"({"shop":"演示收银台","dh":"D20261214001","cashier":"演示","je":12.5,)"
    R"("url":"https://pay.example.cn/o/D20261214001","rows":[{"name":"苹果","qty":2,"price":3.5},)"
    R"({"name":"梨","qty":1,"price":5.5}]})";

// A 58 mm ticket wider than it is long.
const char* const kTicket58 = R"(<report version="1">
  <page width="58" height="50" margin-left="5" margin-top="3" margin-right="5" margin-bottom="3"/>
  <band type="ReportTitle" name="Title" height="40">
    <memo name="Shop" x="0" y="0" width="48" height="8" size="12" bold="true">[_shop]</memo>
    <line name="Rule" x="0" y="10" width="48" height="0"/>
    <memo name="Order" x="0" y="12" width="48" height="6">[_dh]</memo>
  </band>
</report>)";

// If the template file at the build-defined path cannot be opened, readAll gives an empty array.
// The failure then shows up later, when the template is used.
QByteArray demoReceipt()
{
    QFile f(QStringLiteral(POSSHELL_DEMO_RECEIPT));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// The engine's own rendering of the first page at the printer's 203 dpi, in grey.
QImage rendered(const QByteArray& tmpl, const QString& body)
{
    // The report loads only from a path, so the template is written to a file in a temporary
    // directory. That directory is removed when the function returns, after the image has been
    // made.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.rmf"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(tmpl);
    f.close();
    print::TForm_RM form;
    // Data set 1 carries the JSON body the way the print command hands it over, so this rendering
    // sees the same values the driver prints.
    form.Create_userData(1, print::Trm_UserData{QString(), body, QStringLiteral("JSON")});
    form.RMReport1.loadFromFile(path);
    form.RMReport1.prepare();
    // 203 dpi matches the printer's dot pitch, so one pixel is one head dot. Greyscale8 gives the
    // one byte per pixel that burnsDot judges.
    return form.RMReport1.renderImage(0, 203).convertToFormat(QImage::Format_Grayscale8);
}

// Dots that differ between the strip and the image centred on the head by the one rule.
int differingDots(const test::Strip& strip, const QImage& image)
{
    // Strips of another height cannot be compared row by row. The -1 keeps that case apart from a
    // real count and still fails an expectation of 0.
    if (strip.height() != image.height())
        return -1;
    // Example: a 640-pixel-wide 80 mm page on a 576-dot head gives an offset of (640-576)/2 = 32,
    // so head dot 0 reads image column 32. A page narrower than the head gives a negative offset.
    const int offset = (image.width() - strip.width) / 2;
    int wrong = 0;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* line = image.constScanLine(y);
        for (int d = 0; d < strip.width; ++d) {
            const int x = d + offset;
            // Head dots that fall outside the image count as unburnt, so the strip must be blank
            // there.
            const bool ink = x >= 0 && x < image.width() && escpos::burnsDot(line[x]);
            // The bool comparison adds 1 for each dot where the strip and the rule disagree.
            wrong += strip.dot(d, y) != ink;
        }
    }
    return wrong;
}

// Each test gets its own CUPS server, started with the driver's filter; every test then adds its
// own queue.
class EscposCups : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The filter has to be registered before start() so that cupsd can run it for the queue.
        cups.extraFilters << QStringLiteral(POSSHELL_FILTER);
        // Without a working cupsd the test is skipped rather than failed, and the reason is kept.
        if (!cups.start())
            GTEST_SKIP() << cups.error.toStdString();
        // The environment variable reaches programs the test starts, such as lp and lpstat.
        // cupsSetServer points this process's own libcups calls at the test server.
        qputenv("CUPS_SERVER", cups.socketPath.toUtf8());
        cupsSetServer(cups.socketPath.toUtf8().constData());
    }
    void TearDown() override
    {
        // Both settings are undone, so nothing later talks to this test's stopped server.
        qunsetenv("CUPS_SERVER");
        cupsSetServer(nullptr);
    }

    // The README's queue: the driver's PPD, jobs that fail are aborted (the till prints the
    // next receipt once the printer is fixed), set as the default.
    void addQueue(std::string uri, const char* ppd, QStringList extra = {})
    {
        // Only socket: URIs get the query options; any other URI, such as the pseudo-terminal's,
        // is used as given.
        if (uri.starts_with("socket:"))
            uri += "/?snmp=false&waiteof=false"; // as README.md says
        QString out;
        // -E enables the queue and lets it accept jobs, and -P takes the PPD from the driver's
        // directory. With abort-job a failed job is dropped and the queue stays enabled, which the
        // hang test checks.
        QStringList args = {QStringLiteral("-p"),
                            QStringLiteral("receipt"),
                            QStringLiteral("-E"),
                            QStringLiteral("-v"),
                            QString::fromStdString(uri),
                            QStringLiteral("-P"),
                            QStringLiteral(POSSHELL_PPD_DIR "/") + QLatin1String(ppd),
                            QStringLiteral("-o"),
                            QStringLiteral("printer-error-policy=abort-job")};
        // Options a test passes in are added after the standard ones.
        ASSERT_TRUE(cups.lpadmin(args + extra, &out)) << out.toStdString();
        // Making the queue the default lets "打印机状态" without a printer name, and printRawToDefault,
        // find it.
        ASSERT_TRUE(cups.lpadmin({QStringLiteral("-d"), QStringLiteral("receipt")}, &out))
            << out.toStdString();
    }

    QString print(test::PrintFixture& f)
    {
        // Returns the script the command gives back to the page: Done on success, or text starting
        // done('003: with the reason on failure.
        return f.run(f.command({{"操作", "打印"}, {"body", kDemoData}}));
    }

    QString errorLog()
    {
        // cupsd's error log in the server directory, used only to explain a failure.
        QFile log(cups.dir.filePath(QStringLiteral("log/error_log")));
        log.open(QIODevice::ReadOnly);
        return QString::fromUtf8(log.readAll());
    }

    QString lpstat()
    {
        QString out;
        // lpstat -l -p prints the long printer state, where the queue's state reasons appear.
        cups.run(QStringLiteral("lpstat"), {QStringLiteral("-l"), QStringLiteral("-p")}, &out);
        return out;
    }

    test::CupsServer cups;
};

// The answer to a print that succeeded; the failing cases instead start with done('003:.
const QString Done = QStringLiteral("done('005','005')");

} // namespace

TEST_F(EscposCups, DemoReceiptArrivesAsTheEngineRendersItWithCutAndKick)
{
    // 576 dots is an 80 mm printer's head at 203 dpi, about 72 mm of print.
    test::SimulatedPrinter printer(576);
    ASSERT_TRUE(printer.listenTcp());
    addQueue(printer.uri(), "posshell-escpos-80mm.ppd");
    test::PrintFixture f;
    f.putTemplate(demoReceipt());
    // If the print fails, the window's log is shown to say why.
    ASSERT_EQ(print(f), Done) << f.window.log.join('\n').toStdString();
    // A strip is completed by its cut, so one strip means the whole receipt arrived. The wait is
    // up to 30 s.
    ASSERT_TRUE(printer.waitFor([](const auto& d) { return d.strips.size() == 1; }, 30000));
    const QImage expected = rendered(demoReceipt(), QString::fromUtf8(kDemoData));
    // The demo receipt keeps to the 72 mm an 80 mm printer's head reaches: nothing is lost.
    int beyondHead = 0;
    // A column is beyond the head when its centre lies more than 288 dots from the image centre,
    // which is what |2x+1-w| > 576 tests. For w=640, x=31 gives 577 and is beyond the head; x=32
    // gives 575 and is inside, matching differingDots' offset of 32.
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            if (std::abs(2 * x + 1 - expected.width()) > 576 &&
                escpos::burnsDot(expected.constScanLine(y)[x]))
                ++beyondHead;
    EXPECT_EQ(beyondHead, 0);
    {
        const test::EscposDecoder d = printer.snapshot();
        const test::Strip& s = d.strips[0];
        EXPECT_EQ(differingDots(s, expected), 0);
        // The queue as addQueue created it gives a full cut, with cut as the strip's last event
        // and no drawer kick.
        EXPECT_EQ(s.cut, "full");
        EXPECT_EQ(s.events.back(), "cut");
        EXPECT_EQ(d.kicks, 0);
        // Zero unknown bytes means the decoder understood every byte the driver sent.
        EXPECT_EQ(d.unknownBytes, 0u);
    }

    // The queue's options: partial cut, and the drawer opened before it.
    QString out;
    // Options changed on the queue apply to the next job; the template and fixture stay the same.
    ASSERT_TRUE(cups.lpadmin({QStringLiteral("-p"), QStringLiteral("receipt"), QStringLiteral("-o"),
                              QStringLiteral("CutMode=Partial"), QStringLiteral("-o"),
                              QStringLiteral("DrawerKick=BeforeCut")},
                             &out))
        << out.toStdString();
    ASSERT_EQ(print(f), Done);
    // The printer keeps the earlier strip, so the second receipt is strips[1].
    ASSERT_TRUE(printer.waitFor([](const auto& d) { return d.strips.size() == 2; }, 30000));
    {
        const test::EscposDecoder d = printer.snapshot();
        const test::Strip& s = d.strips[1];
        EXPECT_EQ(differingDots(s, expected), 0);
        EXPECT_EQ(s.cut, "partial");
        ASSERT_GE(s.events.size(), 2u);
        // With BeforeCut the kick is the event just before the cut.
        EXPECT_EQ(s.events[s.events.size() - 2], "kick");
        // kicks counts over the whole session; the first receipt added none, so this is 1.
        EXPECT_EQ(d.kicks, 1);
    }
}

TEST_F(EscposCups, PaperOutFailsTheReceiptWithItsReasonUntilPaperIsLoaded)
{
    test::SimulatedPrinter printer(576);
    ASSERT_TRUE(printer.listenTcp());
    addQueue(printer.uri(), "posshell-escpos-80mm.ppd");
    test::PrintFixture f;
    f.putTemplate(demoReceipt());

    // Paper is out before the job starts, so nothing should be printed at all.
    printer.setStatus({.paperOut = true});
    const QString failed = print(f);
    // Failures start with done('003: and carry the reason. The error log is added to the output to
    // help diagnose.
    EXPECT_TRUE(failed.startsWith(QStringLiteral("done('003:")))
        << failed.toStdString() << errorLog().toStdString();
    EXPECT_TRUE(failed.contains(QStringLiteral("media-empty"))) << failed.toStdString();
    // The window gets exactly one failure message for the one failed receipt.
    EXPECT_EQ(f.window.messages().filter(QStringLiteral("打印失败|")).size(), 1);
    // The reason stays on the queue's state until a job succeeds; it is checked again after paper
    // is loaded.
    EXPECT_TRUE(lpstat().contains(QStringLiteral("media-empty"))) << lpstat().toStdString();
    {
        const test::EscposDecoder d = printer.snapshot();
        // Zero bands: no image data reached the printer.
        EXPECT_EQ(d.bands, 0); // nothing printed on a printer without paper
    }

    // "打印机状态" names the reason; with no printer named it asks about the default queue.
    f.run({{"cmd", "打印机状态"}, {"事件_打印机状态", "status([val])"}});
    // The status is JSON inside a script string, so its quotes arrive escaped as \", hence the
    // backslashes in the expected name.
    const QString delivered = f.page.scripts.join(QLatin1Char('\n'));
    EXPECT_TRUE(delivered.contains(QStringLiteral("media-empty-error"))) << delivered.toStdString();
    EXPECT_TRUE(delivered.contains(QStringLiteral("\\\"name\\\":\\\"receipt\\\"")))
        << delivered.toStdString();

    // An empty status stands for paper loaded, and the next receipt prints.
    printer.setStatus({});
    EXPECT_EQ(print(f), Done);
    ASSERT_TRUE(printer.waitFor([](const auto& d) { return d.strips.size() == 1; }, 30000));
    // The successful job clears the media-empty reason from the queue.
    EXPECT_FALSE(lpstat().contains(QStringLiteral("media-empty"))) << lpstat().toStdString();
}

TEST_F(EscposCups, CoverOpenedDuringTheReceiptFailsIt)
{
    test::SimulatedPrinter printer(576);
    ASSERT_TRUE(printer.listenTcp());
    addQueue(printer.uri(), "posshell-escpos-80mm.ppd");
    test::PrintFixture f;
    f.putTemplate(demoReceipt());

    // The cover opens only once bands are flowing, so the failure must be caught during the job,
    // not by a check made before it.
    printer.openCoverAtNextBand();
    const QString failed = print(f);
    EXPECT_TRUE(failed.startsWith(QStringLiteral("done('003:"))) << failed.toStdString();
    EXPECT_TRUE(failed.contains(QStringLiteral("cover-open"))) << failed.toStdString();
    EXPECT_TRUE(lpstat().contains(QStringLiteral("cover-open"))) << lpstat().toStdString();

    printer.setStatus({});
    EXPECT_EQ(print(f), Done);
    ASSERT_TRUE(printer.waitFor([](const auto& d) { return !d.strips.empty(); }, 30000));
}

TEST_F(EscposCups, PrinterThatStopsAnsweringFailsTheReceiptAndLeavesTheQueueWorking)
{
    test::SimulatedPrinter printer(576);
    ASSERT_TRUE(printer.listenTcp());
    addQueue(printer.uri(), "posshell-escpos-80mm.ppd");
    test::PrintFixture f;
    f.putTemplate(demoReceipt());
    // A first receipt that prints shows the queue worked before the printer goes silent.
    ASSERT_EQ(print(f), Done);

    printer.hangAtNextBand();
    const QString failed = print(f);
    EXPECT_TRUE(failed.startsWith(QStringLiteral("done('003:"))) << failed.toStdString();
    EXPECT_TRUE(failed.contains(QStringLiteral("timed-out"))) << failed.toStdString();
    EXPECT_TRUE(failed.contains(QStringLiteral("stopped answering"))) << failed.toStdString();
    // The hung job is no longer "now printing": it was aborted, not left waiting.
    EXPECT_FALSE(lpstat().contains(QStringLiteral("now printing"))) << lpstat().toStdString();

    printer.setSilent(false);
    // Under abort-job the queue is not disabled, so the next receipt goes through once the printer
    // answers again.
    EXPECT_FALSE(lpstat().contains(QStringLiteral("disabled"))) << lpstat().toStdString();
    EXPECT_EQ(print(f), Done);
}

TEST_F(EscposCups, PrinterOnALineLikeUsbPrintsAndReportsPaperOut)
{
    // 384 dots is a 58 mm head.
    test::SimulatedPrinter printer(384);
    // The pseudo-terminal plays a line like USB or serial, so the job goes through CUPS' serial
    // backend instead of the socket one.
    ASSERT_TRUE(printer.openPty());
    addQueue(printer.uri(), "posshell-escpos-58mm.ppd");
    test::PrintFixture f;
    f.putTemplate(kTicket58);
    ASSERT_EQ(print(f), Done) << f.window.log.join('\n').toStdString();
    ASSERT_TRUE(printer.waitFor([](const auto& d) { return d.strips.size() == 1; }, 30000));
    const QImage expected = rendered(kTicket58, QString::fromUtf8(kDemoData));
    {
        const test::EscposDecoder d = printer.snapshot();
        EXPECT_EQ(differingDots(d.strips[0], expected), 0);
        EXPECT_EQ(d.unknownBytes, 0u);
    }

    // Paper out is also read back over the line, and the job fails with media-empty.
    printer.setStatus({.paperOut = true});
    const QString failed = print(f);
    EXPECT_TRUE(failed.contains(QStringLiteral("media-empty"))) << failed.toStdString();
}

TEST_F(EscposCups, DrawerKickGoesRawThroughTheDriverQueue)
{
    test::SimulatedPrinter printer(576);
    ASSERT_TRUE(printer.listenTcp());
    addQueue(printer.uri(), "posshell-escpos-80mm.ppd");
    // The job goes as raw bytes to the default queue, the one addQueue made.
    const auto outcome = platform::printRawToDefault(QStringLiteral("开钱箱"),
                                                     QByteArray::fromHex("1b7000ffff"), 5000);
    ASSERT_EQ(outcome.result, platform::RawPrintResult::Printed) << outcome.error.toStdString();
    EXPECT_TRUE(printer.waitFor([](const auto& d) { return d.kicks == 1; }, 30000));
    {
        const test::EscposDecoder d = printer.snapshot();
        // Exactly the 5 bytes sent arrive: the driver added nothing to them.
        EXPECT_EQ(d.bytes, 5u); // untouched by the driver: no initialise, no status query
        EXPECT_EQ(d.unknownBytes, 0u);
    }
}

namespace {

// The box of burnt dots in a strip, and of the dots an image burns centred on a head.
QRect inkBox(const test::Strip& s)
{
    // The box starts as a null QRect; uniting a null rect with another gives that other rect. A
    // strip with no ink therefore gives a null box.
    QRect box;
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width; ++x)
            if (s.dot(x, y))
                box |= QRect(x, y, 1, 1);
    return box;
}

// Uses the same centring as differingDots. Boxes are in head-dot coordinates, so they compare
// directly with a strip's box.
QRect inkBox(const QImage& image, int headDots)
{
    QRect box;
    const int offset = (image.width() - headDots) / 2;
    for (int y = 0; y < image.height(); ++y)
        for (int d = 0; d < headDots; ++d) {
            const int x = d + offset;
            if (x >= 0 && x < image.width() && escpos::burnsDot(image.constScanLine(y)[x]))
                box |= QRect(d, y, 1, 1);
        }
    return box;
}

} // namespace

TEST_F(EscposCups, PdfJobsOfOtherProgramsPrintThroughPdftoraster)
{
    test::SimulatedPrinter printer(576);
    ASSERT_TRUE(printer.listenTcp());
    addQueue(printer.uri(), "posshell-escpos-80mm.ppd");
    // The ticket as another program would print it: a PDF of its own size.
    test::PrintFixture f;
    f.putTemplate(kTicket58);
    // "保存" writes the ticket as a PDF into the fixture's folder, the way another program would
    // produce one.
    const QString pdf = f.folder() + QStringLiteral("/ticket.pdf");
    ASSERT_EQ(
        f.run(f.command({{"操作", "保存"}, {"body", kDemoData}, {"savefile", pdf.toStdString()}})),
        Done);
    QString out;
    // The media option gives CUPS the page size of 58x50 mm. The PDF goes through CUPS' own
    // conversion to raster and then through the driver's filter.
    ASSERT_TRUE(cups.run(QStringLiteral("lp"),
                         {QStringLiteral("-d"), QStringLiteral("receipt"), QStringLiteral("-o"),
                          QStringLiteral("media=Custom.58x50mm"), pdf},
                         &out))
        << out.toStdString();
    // PDF conversion takes longer than the shell's own jobs, so the wait is 60 s, and a timeout
    // shows the error log.
    ASSERT_TRUE(printer.waitFor([](const auto& d) { return d.strips.size() == 1; }, 60000))
        << errorLog().toStdString();
    const test::EscposDecoder d = printer.snapshot();
    // 50 mm long, centred, upright: the ink where the engine puts it, to a dot or two of
    // rasteriser difference.
    EXPECT_NEAR(d.strips[0].height(), 400, 2);
    const QRect printed = inkBox(d.strips[0]);
    // The 58 mm page, about 464 pixels, has offset (464-576)/2 = -56, so its ink sits on head dots
    // 56 to 519.
    const QRect own = inkBox(rendered(kTicket58, QString::fromUtf8(kDemoData)), 576);
    // Each edge may differ by up to 3 dots, since CUPS' rasteriser and the engine may round
    // differently.
    EXPECT_NEAR(printed.left(), own.left(), 3);
    EXPECT_NEAR(printed.top(), own.top(), 3);
    EXPECT_NEAR(printed.right(), own.right(), 3);
    EXPECT_NEAR(printed.bottom(), own.bottom(), 3);
    EXPECT_EQ(d.strips[0].cut, "full");
}
