/*
 * Tests ReportEngine layout and output. Each test builds a template with reportXml from a page
 * element and band XML, feeds rows through RowsDataset, calls prepare(), and then inspects the
 * PreparedPage items, renders them or exports them. The tests cover roll pages sized to their
 * content, paged reports with headers, footers and page numbers, stretching memos, error texts
 * naming the object and band, font fallback, JPEG and PDF export, very large inputs and clipping
 * of overflowing text. The PDF test runs the poppler tools pdfinfo, pdftotext and pdffonts, and it
 * fails when they cannot be run.
 */
#include "report/engine.h"
#include "report_fixture.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace posshell::report;
using reporttest::reportXml;
using reporttest::RowsDataset;

namespace {

// Keeps only Text items, in page order.
std::vector<QString> texts(const PreparedPage& page)
{
    std::vector<QString> out;
    for (const auto& item : page.items) {
        if (item.kind == PreparedItem::Kind::Text)
            out.push_back(item.text);
    }
    return out;
}

// Matches whole strings exactly, not substrings.
bool hasText(const PreparedPage& page, const QString& t)
{
    for (const auto& s : texts(page)) {
        if (s == t)
            return true;
    }
    return false;
}

// Standard output of a poppler tool run on a PDF; empty when it failed.
QString popplerOutput(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    // Waits up to 60 s; a timeout, crash or nonzero exit gives an empty string, which then fails
    // the callers' content checks.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Returns the ReportError text from prepare, or an empty string on success, so a table of cases
// can check messages in one loop.
QString prepareError(ReportEngine& engine)
{
    try {
        engine.prepare();
    } catch (const ReportError& e) {
        return e.text();
    }
    return QString();
}

// A 10 mm title, one 5 mm band per dataset row and an 8 mm summary; each row reads "LINE#. name".
const QString kRollBands =
    QStringLiteral("<band type=\"ReportTitle\" name=\"Title\" height=\"10\"><memo name=\"Head\" "
                   "width=\"76\" height=\"10\">[_title]</memo></band>"
                   "<band type=\"MasterData\" name=\"Rows\" dataset=\"rows\" height=\"5\"><memo "
                   "name=\"Name\" width=\"60\" height=\"5\">[LINE#]. [rows.name]</memo></band>"
                   "<band type=\"ReportSummary\" name=\"Sum\" height=\"8\"><memo name=\"End\" "
                   "width=\"76\" height=\"8\">end</memo></band>");

} // namespace

TEST(Layout, RollPageHeightFollowsTheRows)
{
    // Each call builds a fresh engine and dataset, so the three heights are measured
    // independently.
    auto heightFor = [](int rows) {
        ReportEngine engine;
        engine.setTemplate(ReportTemplate::fromXml(
            reportXml(
                QStringLiteral(
                    "<page width=\"58\" roll=\"true\" margin-top=\"3\" margin-bottom=\"4\"/>"),
                kRollBands),
            QStringLiteral("roll.rmf")));
        RowsDataset ds(QStringLiteral("rows"));
        for (int i = 0; i < rows; ++i)
            ds.rows.push_back({{QStringLiteral("name"), QStringLiteral("item %1").arg(i)}});
        engine.addDataset(&ds.dataset);
        engine.prepare();
        EXPECT_EQ(engine.pages().size(), 1u);
        // The last row carries LINE# equal to the row count and the name at index rows - 1, e.g.
        // "10. item 9"; with no rows there is no such line to find.
        EXPECT_TRUE(
            hasText(engine.pages()[0], QStringLiteral("%1. item %2").arg(rows).arg(rows - 1)) ||
            rows == 0);
        EXPECT_DOUBLE_EQ(engine.pages()[0].size.width(), 58);
        return engine.pages()[0].size.height();
    };
    // Height is top margin + title + 5 mm per row + summary + bottom margin: 0 rows give 3 + 10 +
    // 8 + 4 = 25 mm, and 60 rows give 325 mm.
    EXPECT_DOUBLE_EQ(heightFor(0), 3 + 10 + 8 + 4);
    EXPECT_DOUBLE_EQ(heightFor(10), 3 + 10 + 50 + 8 + 4);
    EXPECT_DOUBLE_EQ(heightFor(60), 3 + 10 + 300 + 8 + 4);
}

TEST(Layout, PagedReportBreaksPagesAndNumbersThem)
{
    ReportEngine engine;
    engine.setTemplate(ReportTemplate::fromXml(
        reportXml(
            QStringLiteral(
                "<page width=\"105\" height=\"148\" margin-top=\"5\" margin-bottom=\"5\"/>"),
            QStringLiteral(
                "<band type=\"PageHeader\" height=\"8\"><memo name=\"Hdr\" width=\"100\" "
                "height=\"8\">header</memo></band>"
                "<band type=\"MasterData\" name=\"Rows\" dataset=\"rows\" height=\"10\"><memo "
                "name=\"Name\" width=\"60\" height=\"10\">[rows.name]</memo></band>"
                "<band type=\"PageFooter\" height=\"6\"><memo name=\"Pg\" width=\"100\" "
                "height=\"6\">page [PAGE#] of [TOTALPAGES]</memo></band>")),
        QStringLiteral("paged.rmf")));
    RowsDataset ds(QStringLiteral("rows"));
    for (int i = 0; i < 40; ++i)
        ds.rows.push_back({{QStringLiteral("name"), QStringLiteral("r%1").arg(i)}});
    engine.addDataset(&ds.dataset);
    engine.prepare();
    // 148 - 5 - 5 - 6 (footer) - 8 (header) = 124 mm of body: 12 rows of 10 mm per page.
    ASSERT_EQ(engine.pages().size(), 4u);
    // 40 rows at 12 per page fill 12 + 12 + 12 + 4, so TOTALPAGES is 4 on every page.
    int rows = 0;
    for (size_t p = 0; p < engine.pages().size(); ++p) {
        const PreparedPage& page = engine.pages()[p];
        EXPECT_TRUE(hasText(page, QStringLiteral("header")));
        EXPECT_TRUE(hasText(page, QStringLiteral("page %1 of 4").arg(p + 1)));
        for (const auto& item : page.items) {
            // No item may reach below the bottom margin at 148 - 5 = 143 mm, with 1e-6 tolerance.
            EXPECT_LE(item.rect.bottom(), 148 - 5 + 1e-6);
            // Only the row texts start with 'r' ("header" and "page ..." do not), so each row is
            // counted exactly once.
            if (item.text.startsWith(QLatin1Char('r')))
                ++rows;
        }
    }
    EXPECT_EQ(rows, 40);
}

TEST(Layout, StretchedMemoGrowsItsBand)
{
    ReportEngine engine;
    engine.setTemplate(ReportTemplate::fromXml(
        reportXml(QStringLiteral("<page width=\"58\" roll=\"true\"/>"),
                  QStringLiteral("<band type=\"ReportTitle\" height=\"5\"><memo name=\"Long\" "
                                 "width=\"30\" height=\"5\" stretch=\"true\">[_text]</memo></band>"
                                 "<band type=\"ReportSummary\" height=\"5\"><memo name=\"After\" "
                                 "width=\"30\" height=\"5\">after</memo></band>")),
        QStringLiteral("s.rmf")));
    // Ten copies of a seven-character name are far wider than the 30 mm memo, so the stretching
    // memo has to wrap onto more lines.
    engine.variables().set(QStringLiteral("_text"),
                           QString(QStringLiteral("很长的商品名称")).repeated(10));
    engine.prepare();
    const auto& items = engine.pages()[0].items;
    ASSERT_EQ(items.size(), 2u);
    // More than three times its designed 5 mm height.
    EXPECT_GT(items[0].rect.height(), 15);
    // The summary band starts at or below the stretched memo's bottom, so the memo grew its band
    // rather than overlapping what follows.
    EXPECT_GE(items[1].rect.top(), items[0].rect.bottom() - 1e-6);
}

TEST(Layout, ErrorsNameTheObjectAndBand)
{
    // Each expected message starts with the object's name and, in brackets, its band; expression
    // errors also quote the memo's template text, and the last barcode case quotes the rejected
    // value.
    const std::pair<QString, const char*> cases[] = {
        {QStringLiteral(
             "<band type=\"MasterData\" name=\"Rows\" dataset=\"nosuch\" height=\"5\"/>"),
         "Rows: unknown dataset \"nosuch\""},
        {QStringLiteral("<band type=\"ReportTitle\" name=\"T\" height=\"5\"><memo name=\"Memo3\" "
                        "width=\"9\" height=\"5\">[Foo(1)]</memo></band>"),
         "Memo3 (band T): in \"[Foo(1)]\": unknown function \"Foo\""},
        {QStringLiteral("<band type=\"ReportTitle\" name=\"T\" height=\"5\"><memo name=\"Memo4\" "
                        "width=\"9\" height=\"5\">[other.x]</memo></band>"),
         "Memo4 (band T): in \"[other.x]\": unknown dataset \"other\""},
        {QStringLiteral("<band type=\"ReportTitle\" name=\"T\" height=\"20\"><barcode name=\"Ean\" "
                        "width=\"40\" height=\"20\" type=\"ean13\">12AB</barcode></band>"),
         "Ean (band T): EAN-13 takes digits only"},
        {QStringLiteral("<band type=\"ReportTitle\" name=\"T\" height=\"20\"><barcode name=\"Ean\" "
                        "width=\"40\" height=\"20\" type=\"ean13\">6901234567891</barcode></band>"),
         "Ean (band T): barcode \"6901234567891\""},
    };
    for (const auto& [bands, want] : cases) {
        ReportEngine engine;
        engine.setTemplate(ReportTemplate::fromXml(
            reportXml(QStringLiteral("<page width=\"80\" roll=\"true\"/>"), bands),
            QStringLiteral("e.rmf")));
        const QString error = prepareError(engine);
        EXPECT_TRUE(error.contains(QString::fromUtf8(want)))
            << want << " -> " << error.toStdString();
        // A failed prepare must leave the engine unprepared.
        EXPECT_FALSE(engine.isPrepared());
    }
}

TEST(Layout, UndefinedPageMemberIsEmptyAndMissingFontFallsBack)
{
    ReportEngine engine;
    engine.setTemplate(ReportTemplate::fromXml(
        reportXml(
            QStringLiteral("<page width=\"58\" roll=\"true\"/>"),
            QStringLiteral("<band type=\"ReportTitle\" height=\"5\"><memo name=\"M\" width=\"50\" "
                           "height=\"5\" font=\"No Such Font 123\">[_absent]|</memo></band>")),
        QStringLiteral("f.rmf")));
    engine.prepare();
    ASSERT_EQ(engine.pages()[0].items.size(), 1u);
    // The undefined variable evaluates to empty text, so only the literal "|" remains.
    EXPECT_EQ(engine.pages()[0].items[0].text, QStringLiteral("|"));
    // The unknown font family is replaced by Noto Sans CJK SC.
    EXPECT_EQ(engine.pages()[0].items[0].font.family(), QStringLiteral("Noto Sans CJK SC"));
}

TEST(Layout, JpegExportNumbersLaterPagesBesideTheFirst)
{
    QTemporaryDir dir;
    ReportEngine engine;
    engine.setTemplate(ReportTemplate::fromXml(
        reportXml(
            QStringLiteral("<page width=\"50\" height=\"30\"/>"),
            QStringLiteral(
                "<band type=\"MasterData\" dataset=\"rows\" name=\"Rows\" height=\"20\"><memo "
                "name=\"N\" width=\"40\" height=\"20\">[rows.n]</memo></band>")),
        QStringLiteral("j.rmf")));
    RowsDataset ds(QStringLiteral("rows"));
    ds.rows = {{{QStringLiteral("n"), QStringLiteral("1")}},
               {{QStringLiteral("n"), QStringLiteral("2")}},
               {{QStringLiteral("n"), QStringLiteral("3")}}};
    engine.addDataset(&ds.dataset);
    // Exporting before prepare throws instead of writing an empty file.
    EXPECT_THROW(engine.exportJpeg(dir.filePath(QStringLiteral("x.jpg"))),
                 ReportError); // nothing prepared yet
    engine.prepare();
    ASSERT_EQ(engine.pages().size(), 3u);
    // Three 20 mm rows on a 30 mm page give one page each; the first file keeps the given name and
    // later ones get _2, _3 before the extension.
    const QStringList files = engine.exportJpeg(dir.filePath(QStringLiteral("out.jpg")));
    EXPECT_EQ(files, QStringList({dir.filePath(QStringLiteral("out.jpg")),
                                  dir.filePath(QStringLiteral("out_2.jpg")),
                                  dir.filePath(QStringLiteral("out_3.jpg"))}));
    for (const QString& f : files) {
        QImage img(f);
        // 50 mm / 25.4 × 203 = 399.6 px, rounded up to 400.
        EXPECT_EQ(img.width(), 400); // 50 mm at 203 dpi, rounded up
    }
    // A path in a directory that does not exist makes both exports throw.
    EXPECT_THROW(engine.exportJpeg(dir.filePath(QStringLiteral("no/dir/out.jpg"))), ReportError);
    EXPECT_THROW(engine.savePreparedPdf(dir.filePath(QStringLiteral("no/dir/out.pdf"))),
                 ReportError);
    engine.savePreparedPdf(dir.filePath(QStringLiteral("out.pdf")));
    // A size above 500 bytes is the only check that the PDF was actually written.
    EXPECT_GT(QFileInfo(dir.filePath(QStringLiteral("out.pdf"))).size(), 500);
}

TEST(Layout, TenThousandRowsOnPagedReport)
{
    ReportEngine engine;
    engine.setTemplate(ReportTemplate::fromXml(
        reportXml(
            QStringLiteral(
                "<page width=\"210\" height=\"297\" margin-top=\"10\" margin-bottom=\"10\"/>"),
            QStringLiteral(
                "<band type=\"MasterData\" name=\"Rows\" dataset=\"rows\" height=\"5\">"
                "<memo name=\"N\" width=\"100\" height=\"5\">[LINE#] [rows.n]</memo></band>")),
        QStringLiteral("big.rmf")));
    RowsDataset ds(QStringLiteral("rows"));
    for (int i = 0; i < 10000; ++i)
        ds.rows.push_back({{QStringLiteral("n"), QString(200, QLatin1Char('x'))}});
    engine.addDataset(&ds.dataset);
    engine.prepare();
    // 277 mm of body: 55 rows of 5 mm per page.
    EXPECT_EQ(engine.pages().size(), 182u);
    // The last text on the last page is the 10000th line, so no row was lost.
    EXPECT_TRUE(engine.pages().back().items.back().text.startsWith(QStringLiteral("10000 ")));
    // A roll this long cannot become one picture: a clear error, not an allocation failure.
    ReportTemplate roll = engine.report();
    roll.page.roll = true;
    engine.setTemplate(roll);
    engine.prepare();
    EXPECT_THROW(engine.renderImage(0, 203), ReportError);
}

// Text is cut at its memo's inner edges only when it overflows; text that fits is drawn whole.
TEST(Layout, TextIsCutAtTheMemoOnlyWhenItOverflows)
{
    // Each case gives the memo attributes and text, and whether that text must overflow a memo 5
    // mm tall.
    struct Case {
        const char* name;
        const char* attributes; // of the memo, 20 mm wide at (10, 10) on the page
        const char* text;
        bool overflows;
    };
    const Case cases[] = {
        {"one line that fits", "", "收银 gjpqy", false},
        {"right aligned, fits", "align=\"right\"", "合计 12.50", false},
        {"long line without wrap", "wrap=\"false\"", "一二三四五六七八九十一二三四五六七八九十",
         true},
        {"wrapped lines deeper than the memo", "",
         "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十", true},
        {"one unbreakable word", "", "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW", true},
        {"centred text wider than the memo", "align=\"center\" wrap=\"false\"",
         "一二三四五六七八九十一二三四五六七八九十", true},
    };
    constexpr double kDpi = 203;
    // Converts millimetres to pixels at kDpi, e.g. 25.4 mm to 203 px.
    auto px = [](double mm) { return mm / 25.4 * kDpi; };
    // Renders the page with the memo heightMm tall and returns the bounding box of all ink; each
    // byte of a scan line is read as one pixel's grey level, and any value below 160 counts as
    // ink.
    auto inkOf = [](const Case& c, int heightMm) {
        ReportEngine engine;
        engine.setTemplate(ReportTemplate::fromXml(
            reportXml(QStringLiteral("<page width=\"40\" height=\"40\"/>"),
                      QStringLiteral("<band type=\"ReportTitle\" height=\"40\"><memo name=\"M\" "
                                     "x=\"10\" y=\"10\" width=\"20\" height=\"%1\" %2>%3</memo>"
                                     "</band>")
                          .arg(heightMm)
                          .arg(QLatin1String(c.attributes), QString::fromUtf8(c.text))),
            QStringLiteral("clip.rmf")));
        engine.prepare();
        const QImage image = engine.renderImage(0, kDpi);
        QRect ink;
        for (int y = 0; y < image.height(); ++y) {
            const uchar* line = image.constScanLine(y);
            for (int x = 0; x < image.width(); ++x) {
                if (line[x] < 160)
                    ink |= QRect(x, y, 1, 1);
            }
        }
        return ink;
    };
    for (const Case& c : cases) {
        const QRect ink = inkOf(c, 5);
        // Empty ink would mean nothing was drawn, which would make the clipping check pass without
        // testing anything.
        ASSERT_FALSE(ink.isEmpty()) << c.name;
        if (!c.overflows) {
            // The same as in a memo with room to spare: nothing was cut.
            EXPECT_EQ(ink, inkOf(c, 20)) << c.name;
            continue;
        }
        // Nothing outside the memo less its 0.3 mm padding.
        const QRectF inner(px(10.3), px(10.3), px(19.4), px(4.4));
        // One pixel of slack on each side, for the rounding of millimetres to pixels.
        EXPECT_TRUE(inner.adjusted(-1, -1, 1, 1).contains(QRectF(ink))) << c.name;
    }
}

// The PDF keeps every page, the text a reader can copy out of it, and the fonts it was drawn
// with embedded (regular and bold CJK, Latin and digits in both).
TEST(Layout, PdfKeepsPagesTextAndEmbeddedFonts)
{
    QTemporaryDir dir;
    ReportEngine engine;
    engine.setTemplate(ReportTemplate::fromXml(
        reportXml(
            QStringLiteral("<page width=\"80\" height=\"40\"/>"),
            QStringLiteral("<band type=\"PageHeader\" name=\"Head\" height=\"8\"><memo "
                           "name=\"Shop\" width=\"76\" height=\"7\" size=\"12\" bold=\"true\">"
                           "好邻居便利店 Shop 24</memo></band>"
                           "<band type=\"MasterData\" dataset=\"rows\" name=\"Rows\" "
                           "height=\"20\"><memo name=\"N\" width=\"76\" height=\"6\">商品"
                           "[rows.n] Item [rows.n] 合计：1.50</memo></band>")),
        QStringLiteral("pdf.rmf")));
    RowsDataset ds(QStringLiteral("rows"));
    for (const char* n : {"1", "2", "3"})
        ds.rows.push_back({{QStringLiteral("n"), QString::fromLatin1(n)}});
    engine.addDataset(&ds.dataset);
    engine.prepare();
    const int pages = static_cast<int>(engine.pages().size());
    // A 40 mm page with an 8 mm header cannot hold three 20 mm row bands, so there are at least
    // two pages.
    ASSERT_GE(pages, 2);
    const QString pdf = dir.filePath(QStringLiteral("out.pdf"));
    engine.savePreparedPdf(pdf);

    const QString info = popplerOutput(QStringLiteral("pdfinfo"), {pdf});
    // pdfinfo's "Pages:" line must equal the number of prepared pages.
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+%1\\n").arg(pages))))
        << info.toStdString();
    // The "-" argument makes pdftotext write to standard output.
    const QString text = popplerOutput(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    for (const char* want : {"好邻居便利店 Shop 24", "商品1 Item 1 合计：1.50",
                             "商品2 Item 2 合计：1.50", "商品3 Item 3 合计：1.50"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(want))) << want << "\n" << text.toStdString();
    // The shop name comes from the PageHeader band, so it appears exactly once per page.
    EXPECT_EQ(text.count(QStringLiteral("好邻居便利店")), pages) << text.toStdString();

    // pdffonts: two header lines, then one line per font whose "emb" column says yes.
    const QStringList fonts = popplerOutput(QStringLiteral("pdffonts"), {pdf})
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Two header lines plus two font lines: the test expects exactly two fonts in the file.
    ASSERT_EQ(fonts.size(), 4) << fonts.join(QLatin1Char('\n')).toStdString();
    // The position of "emb" in the first header line locates that column in every font line.
    const int emb = fonts[0].indexOf(QStringLiteral("emb"));
    for (int i = 2; i < fonts.size(); ++i)
        EXPECT_EQ(fonts[i].mid(emb, 3), QStringLiteral("yes")) << fonts[i].toStdString();
}
