// "打印" sends its PDF with the page's own size as the media, upright, without scaling: through
// cups-filters (pdftopdf) on a roll queue and on an A4 queue, a 58 x 50 mm receipt (wider than
// long) comes out neither turned nor shrunk.
#include "command_fixture.h"
#include "support/cups_server.h"
#include "support/escpos_printer.h"

#include <QProcess>
#include <QRegularExpression>

using namespace posshell;

namespace {

const char* const kTicket = R"(<report version="1">
  <page width="58" height="50" margin-left="4" margin-top="4" margin-right="4" margin-bottom="4"/>
  <band type="ReportTitle" name="Title" height="20">
    <memo name="Shop" x="0" y="0" width="50" height="8" size="12">[_shop]</memo>
  </band>
</report>)";

// A PDF printer of one paper size (name, points): CUPS' pdftopdf prepares the pages for the
// queue's paper and the PDF goes to the device as it is.
QString pdfPpd(const QString& size, double w, double h, const QString& custom = {})
{
    const QString dims = QStringLiteral("%1 %2").arg(w).arg(h);
    return QStringLiteral(
               "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
               "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n"
               "*PCFileName: \"TESTPDF.PPD\"\n*Manufacturer: \"Test\"\n*Product: \"(PDF)\"\n"
               "*ModelName: \"Test PDF\"\n*ShortNickName: \"Test PDF\"\n*NickName: \"Test PDF\"\n"
               "*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n*ColorDevice: False\n"
               "*DefaultColorSpace: Gray\n*FileSystem: False\n*Throughput: \"1\"\n"
               "*LandscapeOrientation: Plus90\n*TTRasterizer: Type42\n"
               "*cupsFilter2: \"application/vnd.cups-pdf application/pdf 0 -\"\n"
               "*OpenUI *PageSize: PickOne\n*OrderDependency: 10 AnySetup *PageSize\n"
               "*DefaultPageSize: %1\n*PageSize %1: \"<</PageSize[%2]>>setpagedevice\"\n"
               "*CloseUI: *PageSize\n"
               "*OpenUI *PageRegion: PickOne\n*OrderDependency: 10 AnySetup *PageRegion\n"
               "*DefaultPageRegion: %1\n*PageRegion %1: \"<</PageSize[%2]>>setpagedevice\"\n"
               "*CloseUI: *PageRegion\n"
               "*DefaultImageableArea: %1\n*ImageableArea %1: \"0 0 %2\"\n"
               "*DefaultPaperDimension: %1\n*PaperDimension %1: \"%2\"\n%3")
        .arg(size, dims, custom);
}

// Size of the first page in points, its rotation, and the box of the first word.
struct Layout {
    double width = 0, height = 0;
    int rotation = -1;
    QRectF word;
};

Layout layoutOf(const QByteArray& pdf, const QString& word)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.pdf"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(pdf);
    f.close();
    Layout l;
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {path});
    info.waitForFinished(30000);
    const QString text = QString::fromUtf8(info.readAllStandardOutput());
    const auto size =
        QRegularExpression(QStringLiteral("Page size:\\s+([0-9.]+) x ([0-9.]+)")).match(text);
    l.width = size.captured(1).toDouble();
    l.height = size.captured(2).toDouble();
    const auto rot = QRegularExpression(QStringLiteral("Page rot:\\s+(\\d+)")).match(text);
    l.rotation = rot.hasMatch() ? rot.captured(1).toInt() : 0;
    QProcess bbox;
    bbox.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), path, QStringLiteral("-")});
    bbox.waitForFinished(30000);
    const QString html = QString::fromUtf8(bbox.readAllStandardOutput());
    const auto m = QRegularExpression(
                       QStringLiteral("xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" "
                                      "yMax=\"([0-9.]+)\">") +
                       QRegularExpression::escape(word) + QStringLiteral("<"))
                       .match(html);
    if (m.hasMatch())
        l.word = QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                        QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()));
    return l;
}

} // namespace

TEST(PrintCommandMedia, ShortReceiptPrintsUprightAtFullSizeOnRollAndA4Queues)
{
    test::CupsServer cups;
    if (!cups.start())
        GTEST_SKIP() << cups.error.toStdString();
    test::SimulatedPrinter printer;
    ASSERT_TRUE(printer.listenTcp());
    // A roll: custom lengths as a roll printer's PPD offers them.
    const QString custom = QStringLiteral(
        "*VariablePaperSize: True\n*MaxMediaWidth: \"164.41\"\n"
        "*MaxMediaHeight: \"9287\"\n*HWMargins: 0 0 0 0\n"
        "*CustomPageSize True: \"pop pop pop <</PageSize[5 -2 roll]>>setpagedevice\"\n"
        "*ParamCustomPageSize Width: 1 points 36 164.41\n"
        "*ParamCustomPageSize Height: 2 points 36 9287\n"
        "*ParamCustomPageSize WidthOffset: 3 points 0 0\n"
        "*ParamCustomPageSize HeightOffset: 4 points 0 0\n"
        "*ParamCustomPageSize Orientation: 5 int 0 0\n");
    const struct {
        const char* queue;
        QString ppd;
    } queues[] = {{"roll58", pdfPpd(QStringLiteral("X58MMY210MM"), 164.41, 595.28, custom)},
                  {"a4", pdfPpd(QStringLiteral("A4"), 595, 842)}};

    test::PrintFixture f;
    f.putTemplate(kTicket);
    const char* data = R"({"shop":"Corner Shop"})";
    // The receipt as the engine lays it out, from its own PDF.
    ASSERT_EQ(f.run(f.command({{"操作", "保存"},
                               {"body", data},
                               {"savefile", f.folder().toStdString() + "/own.pdf"}})),
              QStringLiteral("done('005','005')"));
    QFile own(f.folder() + QStringLiteral("/own.pdf"));
    ASSERT_TRUE(own.open(QIODevice::ReadOnly));
    const Layout expected = layoutOf(own.readAll(), QStringLiteral("Corner"));
    ASSERT_FALSE(expected.word.isEmpty());
    ASSERT_NEAR(expected.width, 164.4, 0.5);
    ASSERT_NEAR(expected.height, 141.7, 0.5);

    qputenv("CUPS_SERVER", cups.socketPath.toUtf8());
    for (size_t i = 0; i < std::size(queues); ++i) {
        const auto& q = queues[i];
        SCOPED_TRACE(q.queue);
        QFile ppd(cups.dir.filePath(QString::fromLatin1(q.queue) + QStringLiteral(".ppd")));
        ASSERT_TRUE(ppd.open(QIODevice::WriteOnly));
        ppd.write(q.ppd.toUtf8());
        ppd.close();
        QString out;
        ASSERT_TRUE(
            cups.lpadmin({QStringLiteral("-p"), QString::fromLatin1(q.queue), QStringLiteral("-E"),
                          QStringLiteral("-v"), QString::fromStdString(printer.uri()),
                          QStringLiteral("-P"), ppd.fileName()},
                         &out))
            << out.toStdString();
        ASSERT_TRUE(cups.lpadmin({QStringLiteral("-d"), QString::fromLatin1(q.queue)}, &out));
        ASSERT_EQ(f.run(f.command({{"操作", "打印"}, {"body", data}})),
                  QStringLiteral("done('005','005')"))
            << f.window.log.join('\n').toStdString();
        const auto jobs =
            printer.read([](const test::EscposDecoder& d) { return d.connectionBytes; });
        ASSERT_EQ(jobs.size(), i + 1);
        const Layout printed =
            layoutOf(QByteArray::fromStdString(jobs.back()), QStringLiteral("Corner"));
        EXPECT_EQ(printed.rotation, 0);
        // Upright and at 100%: the word has the size it has in the engine's own PDF.
        EXPECT_NEAR(printed.word.width(), expected.word.width(), 0.5);
        EXPECT_NEAR(printed.word.height(), expected.word.height(), 0.5);
        EXPECT_GT(printed.word.width(), printed.word.height());
        if (i == 0) {
            // The roll takes custom sizes: the page is the receipt's own.
            EXPECT_NEAR(printed.width, expected.width, 1);
            EXPECT_NEAR(printed.height, expected.height, 1);
        } else {
            // A4 has no such size: the receipt sits on an A4 page, unchanged.
            EXPECT_NEAR(printed.width, 595, 1);
            EXPECT_NEAR(printed.height, 842, 1);
        }
    }
    qunsetenv("CUPS_SERVER");
}
