// The engine's own PDF writer against Qt's PDF output of the same painting (what the engine
// saved before): the same pages, the same text for pdftotext, the same picture when a page is
// rasterised, fonts embedded; and documents that Ghostscript reads without complaint.
#include "report/engine.h"
#include "report_fixture.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace posshell::report;
using reporttest::reportXml;
using reporttest::RowsDataset;

namespace {

// exitCode stays -1 and both outputs stay empty when the tool does not finish normally.
struct ToolRun {
    int exitCode = -1;
    QByteArray out, err;
};

ToolRun run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    ToolRun r;
    // Waits at most 120000 ms, two minutes. On a timeout or crash the empty result reaches the
    // callers, so pageCount gives -1 and text gives an empty string.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// The pages as Qt's PDF engine writes them, painted by paintPage.
void qtPdf(const ReportEngine& engine, const QString& path)
{
    // The 1200 dpi set here is passed to paintPage as both the horizontal and the vertical
    // resolution.
    QPdfWriter writer(path);
    writer.setResolution(1200);
    auto setPage = [&](const PreparedPage& pg) {
        // ExactMatch keeps the page at the prepared size in millimetres instead of snapping it to
        // a standard size. Zero margins put the painter's origin at the page corner.
        writer.setPageSize(
            QPageSize(pg.size, QPageSize::Millimeter, QString(), QPageSize::ExactMatch));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    };
    // The first page's size must be set before the QPainter opens the writer, since that opens the
    // first page; later sizes are set before newPage so the new page takes them.
    setPage(engine.pages()[0]);
    QPainter p(&writer);
    for (size_t i = 0; i < engine.pages().size(); ++i) {
        if (i > 0) {
            setPage(engine.pages()[i]);
            writer.newPage();
        }
        engine.paintPage(p, static_cast<int>(i), writer.resolution(), writer.resolution());
    }
}

int pageCount(const QString& pdf)
{
    // Reads the "Pages:" line that pdfinfo prints, giving -1 when the tool fails or the line is
    // absent.
    const QRegularExpression pages(QStringLiteral("Pages:\\s+(\\d+)"));
    const auto m = pages.match(QString::fromUtf8(run(QStringLiteral("pdfinfo"), {pdf}).out));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QString pageSizes(const QString& pdf)
{
    // -l 99 makes pdfinfo print a size line for each page up to 99. Only those lines are kept, so
    // two documents compare equal only when every page has the same size.
    return QString::fromUtf8(
               run(QStringLiteral("pdfinfo"), {QStringLiteral("-l"), QStringLiteral("99"), pdf})
                   .out)
        .split(QLatin1Char('\n'))
        .filter(QRegularExpression(QStringLiteral("^Page.*size")))
        .join(QLatin1Char('\n'));
}

QString text(const QString& pdf)
{
    // The "-" output path makes pdftotext write the text to standard output.
    return QString::fromUtf8(run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).out);
}

// Our text against the text of Qt's PDF, whose text map names some ideographs by radical code
// points (小 as U+2F29, which NFKC folds back, 角 as U+2EC6, which it does not): the same but
// where Qt's has a radical of the supplement.
bool sameText(const QString& ours, const QString& qt)
{
    const QString a = ours.normalized(QString::NormalizationForm_KC);
    const QString b = qt.normalized(QString::NormalizationForm_KC);
    // Strings of different lengths are rejected, so each radical must stand in for exactly one
    // character.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const char16_t c = b.at(i).unicode();
        // A position may differ only where Qt's character lies in U+2E80 to U+2EFF. Ours 角 against
        // Qt's U+2EC6 passes, while 小 against U+2F29 already matches after NFKC.
        if (a.at(i) != b.at(i) && (c < 0x2e80 || c > 0x2eff))
            return false;
    }
    return true;
}

std::vector<QImage> raster(const QString& pdf, int dpi)
{
    const QString base = pdf + QStringLiteral("-page");
    // pdftoppm writes one grey PGM file per page, each named from base; sorting the names puts
    // them in page order. The tool's result is not checked, so a failure yields no images.
    run(QStringLiteral("pdftoppm"),
        {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-gray"), pdf, base});
    QFileInfo info(base);
    // Both PDFs in a call have distinct names, so the prefix pattern only picks up this document's
    // pages.
    QStringList files = info.dir().entryList({info.fileName() + QStringLiteral("*.pgm")});
    files.sort();
    std::vector<QImage> pages;
    for (const QString& f : files)
        pages.push_back(QImage(info.dir().filePath(f)).convertToFormat(QImage::Format_Grayscale8));
    return pages;
}

struct Difference {
    long inked = 0;  // dark pixels of the first picture
    int largest = 0; // the largest difference of a pixel's grey levels
};

// The loops walk a's size and read b at the same offsets, so b must be at least as large; the
// caller asserts equal sizes first.
Difference compare(const QImage& a, const QImage& b)
{
    Difference d;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* pa = a.constScanLine(y);
        const uchar* pb = b.constScanLine(y);
        for (int x = 0; x < a.width(); ++x) {
            const int diff = std::abs(int(pa[x]) - int(pb[x]));
            // Only a's pixels darker than mid grey (128) count as ink, which shows the page drew
            // something.
            d.inked += pa[x] < 128;
            d.largest = std::max(d.largest, diff);
        }
    }
    return d;
}

// A 24 by 16 image holding two filled rectangles. alpha gives a transparent ARGB background
// instead of opaque white, and colour picks red and blue over two greys.
QString writePicture(const QTemporaryDir& dir, const QString& name, bool alpha, bool colour)
{
    QImage image(24, 16, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image.fill(alpha ? Qt::transparent : Qt::white);
    QPainter p(&image);
    p.fillRect(2, 2, 10, 12, colour ? QColor(200, 30, 30) : QColor(40, 40, 40));
    p.fillRect(14, 4, 8, 8, colour ? QColor(20, 20, 180) : QColor(120, 120, 120));
    p.end();
    const QString path = dir.filePath(name);
    image.save(path);
    return path;
}

// page and bands are the XML that reportXml wraps. rows is how many rows, with n running from 1,
// go into the "rows" dataset.
struct Fixture {
    const char* name;
    QString page;
    QString bands;
    int rows;
};

// Several hundred different ideographs: two-byte codes past 255, and more than one text map
// section.
QString manyIdeographs()
{
    QString text;
    // 600 code points from U+4E00 through U+4E00+599, all above 255.
    for (char16_t c = 0x4e00; c < 0x4e00 + 600; ++c)
        text += QChar(c);
    return text;
}

std::vector<Fixture> fixtures(const QTemporaryDir& dir)
{
    // The transparent colour picture is drawn twice in the pictures fixture, at 30 by 20 and at 20
    // by 10, while the opaque grey one is drawn once.
    const QString logo = writePicture(dir, QStringLiteral("logo.png"), true, true);
    const QString grey = writePicture(dir, QStringLiteral("grey.png"), false, false);
    return {
        {"glyphs", QStringLiteral("<page width=\"80\" roll=\"true\"/>"),
         QStringLiteral("<band type=\"ReportTitle\" name=\"T\" height=\"150\"><memo name=\"M\" "
                        "width=\"76\" height=\"150\" wrap=\"true\">%1</memo></band>")
             .arg(manyIdeographs()),
         0},
        {"receipt", QStringLiteral("<page width=\"80\" roll=\"true\" margin-left=\"2\"/>"),
         QStringLiteral(
             "<band type=\"ReportTitle\" name=\"T\" height=\"14\"><memo name=\"Shop\" width=\"76\" "
             "height=\"7\" size=\"12\" bold=\"true\" align=\"center\">好邻居便利店 旗舰店</memo>"
             "<memo name=\"O\" y=\"8\" width=\"76\" height=\"5\">单号：NO1 收银员：王小明</memo>"
             "</band><band type=\"MasterData\" name=\"R\" dataset=\"rows\" height=\"5\">"
             "<memo name=\"N\" width=\"44\" height=\"5\">商品[rows.n] Item [rows.n]</memo>"
             "<memo name=\"A\" x=\"54\" width=\"22\" height=\"5\" align=\"right\">"
             "[FormatFloat('0.00', rows.n * 1.5)]</memo></band>"
             "<band type=\"DataFooter\" name=\"E\" height=\"2\"><line name=\"L\" y=\"1\" "
             "width=\"76\" height=\"0\"/></band><band type=\"ReportSummary\" name=\"S\" "
             "height=\"50\"><memo name=\"W\" width=\"76\" height=\"5\">大写：陆佰元整 角</memo>"
             "<barcode name=\"Q\" x=\"18\" y=\"6\" width=\"40\" height=\"40\" "
             "type=\"qr\">https://pay.example.cn/o/NO1</barcode></band>"),
         30},
        {"pages",
         QStringLiteral("<page width=\"100\" height=\"60\" margin-left=\"5\" margin-top=\"5\" "
                        "margin-bottom=\"5\"/>"),
         QStringLiteral(
             "<band type=\"PageHeader\" name=\"H\" height=\"12\"><rect name=\"R1\" width=\"20\" "
             "height=\"5\" fill=\"true\"/><rect name=\"R2\" x=\"22\" width=\"20\" height=\"5\" "
             "line-width=\"0.5\"/><memo name=\"M\" x=\"44\" width=\"40\" height=\"10\" "
             "frame=\"left,top,right,bottom\" wrap=\"true\" valign=\"center\" align=\"center\">"
             "折行的文字 wraps onto a second line</memo></band>"
             "<band type=\"PageFooter\" name=\"F\" height=\"6\"><memo name=\"P\" width=\"50\" "
             "height=\"5\" valign=\"bottom\">Page [PAGE#] of [TOTALPAGES]</memo></band>"
             "<band type=\"MasterData\" name=\"D\" dataset=\"rows\" height=\"12\"><memo "
             "name=\"Cut\" width=\"30\" height=\"4\">an overflowing memo is cut at its "
             "frame [rows.n]</memo><barcode name=\"E\" x=\"32\" width=\"30\" height=\"10\" "
             "type=\"ean13\">6901234567892</barcode><barcode name=\"C\" x=\"64\" width=\"30\" "
             "height=\"10\" type=\"code128\">NO[rows.n]</barcode></band>"),
         9},
        {"fonts", QStringLiteral("<page width=\"120\" height=\"80\"/>"),
         QStringLiteral(
             "<band type=\"ReportTitle\" name=\"T\" height=\"70\">"
             "<memo name=\"A\" width=\"110\" height=\"6\" font=\"DejaVu Sans\">DejaVu Sans "
             "Ωμέγα שלום 12.50</memo>"
             "<memo name=\"B\" y=\"7\" width=\"110\" height=\"6\" font=\"DejaVu Serif\" "
             "bold=\"true\">DejaVu Serif bold</memo>"
             "<memo name=\"C\" y=\"14\" width=\"110\" height=\"6\" font=\"Nimbus Roman\" "
             "italic=\"true\">Nimbus Roman italic</memo>"
             "<memo name=\"D\" y=\"21\" width=\"110\" height=\"6\" italic=\"true\">"
             "斜体 slanted CJK</memo>"
             "<memo name=\"E\" y=\"28\" width=\"110\" height=\"6\" font=\"DejaVu Math TeX "
             "Gyre\" bold=\"true\">Emboldened face</memo>"
             "<memo name=\"F\" y=\"35\" width=\"110\" height=\"6\" font=\"DejaVu Sans "
             "Mono\" size=\"14\">Mono 0123</memo>"
             "<memo name=\"G\" y=\"43\" width=\"110\" height=\"6\" font=\"No Such Font\">"
             "缺字体 missing font</memo>"
             "<memo name=\"H\" y=\"50\" width=\"110\" height=\"6\">中文 ไทย € ©</memo>"
             "</band>"),
         0},
        {"pictures", QStringLiteral("<page width=\"80\" height=\"40\"/>"),
         QStringLiteral("<band type=\"ReportTitle\" name=\"T\" height=\"30\">"
                        "<picture name=\"P1\" width=\"30\" height=\"20\" source=\"%1\"/>"
                        "<picture name=\"P2\" x=\"32\" width=\"20\" height=\"20\" source=\"%2\"/>"
                        "<picture name=\"P3\" x=\"54\" width=\"20\" height=\"10\" source=\"%1\"/>"
                        "<memo name=\"M\" y=\"22\" width=\"70\" height=\"5\">图片 pictures</memo>"
                        "</band>")
             .arg(logo, grey),
         0},
    };
}

// The template and rows must be in place before prepare. The engine keeps a pointer to ds.dataset,
// so ds must outlive the engine's use of it.
void prepareFixture(ReportEngine& engine, RowsDataset& ds, const Fixture& f)
{
    engine.setTemplate(
        ReportTemplate::fromXml(reportXml(f.page, f.bands), QStringLiteral("t.rmf")));
    for (int i = 1; i <= f.rows; ++i)
        ds.rows.push_back({{QStringLiteral("n"), QString::number(i)}});
    engine.addDataset(&ds.dataset);
    engine.prepare();
}

void expectSameAsQt(ReportEngine& engine, const QTemporaryDir& dir, const QString& name)
{
    const QString ours = dir.filePath(name + QStringLiteral("-ours.pdf"));
    const QString qt = dir.filePath(name + QStringLiteral("-qt.pdf"));
    engine.savePreparedPdf(ours);
    // Both PDFs come from the same prepared pages, so any difference lies in the writers alone.
    qtPdf(engine, qt);

    // Read without a complaint (a broken cross-reference table or font shows on stderr).
    const ToolRun info = run(QStringLiteral("pdfinfo"), {ours});
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_TRUE(info.err.isEmpty()) << info.err.constData();
    // ASSERT stops here on a wrong page count, before the per-page comparisons index pages that
    // may be missing.
    ASSERT_EQ(pageCount(ours), static_cast<int>(engine.pages().size())) << name.toStdString();
    EXPECT_EQ(pageCount(ours), pageCount(qt)) << name.toStdString();
    EXPECT_EQ(pageSizes(ours), pageSizes(qt)) << name.toStdString();
    const QString copied = text(ours);
    // Non-empty text keeps sameText from passing on two empty outputs, as when pdftotext fails on
    // both files.
    EXPECT_FALSE(copied.trimmed().isEmpty()) << name.toStdString();
    const QString theirs = text(qt);
    EXPECT_TRUE(sameText(copied, theirs))
        << name.toStdString() << "\n" << copied.toStdString() << "\n" << theirs.toStdString();

    // Both files are rasterised in grey at 203 dpi, so their pages line up pixel for pixel.
    const std::vector<QImage> a = raster(qt, 203), b = raster(ours, 203);
    ASSERT_EQ(a.size(), b.size()) << name.toStdString();
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i].size(), b[i].size()) << name.toStdString() << " page " << i + 1;
        const Difference d = compare(a[i], b[i]);
        // Glyph outlines reach TrueType by two conversions of the same curves: they differ in
        // the antialiasing of edge pixels only, and not one pixel by a quarter of black.
        EXPECT_GT(d.inked, 0) << name.toStdString() << " page " << i + 1;
        // 64 is a quarter of the 256 grey levels.
        EXPECT_LE(d.largest, 64) << name.toStdString() << " page " << i + 1;
    }

    // pdffonts prints a header line, a line of dashes and then one row per font, hence the minimum
    // of 3. emb is the column of the "emb" header, and the seven characters from there span the
    // emb and sub columns, so "yes yes" means embedded and subset.
    const QStringList fonts = QString::fromUtf8(run(QStringLiteral("pdffonts"), {ours}).out)
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(fonts.size(), 3) << name.toStdString();
    const int emb = fonts[0].indexOf(QStringLiteral("emb"));
    for (int i = 2; i < fonts.size(); ++i)
        EXPECT_EQ(fonts[i].mid(emb, 7), QStringLiteral("yes yes")) << fonts[i].toStdString();

    // Ghostscript (which CUPS filters may use) reads every page without a complaint.
    const ToolRun gs =
        run(QStringLiteral("gs"),
            {QStringLiteral("-q"), QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"),
             QStringLiteral("-dSAFER"), QStringLiteral("-sDEVICE=nullpage"), ours});
    EXPECT_EQ(gs.exitCode, 0) << gs.err.constData();
    EXPECT_TRUE(gs.out.isEmpty() && gs.err.isEmpty()) << gs.out.constData() << gs.err.constData();
}

} // namespace

TEST(Pdf, DrawsWhatQtsPdfOutputDrew)
{
    QTemporaryDir dir;
    // One directory serves every fixture; file names start with the fixture's name, so they do not
    // collide. Each fixture gets its own engine and dataset.
    for (const Fixture& f : fixtures(dir)) {
        SCOPED_TRACE(f.name);
        ReportEngine engine;
        RowsDataset ds(QStringLiteral("rows"));
        prepareFixture(engine, ds, f);
        expectSameAsQt(engine, dir, QString::fromLatin1(f.name));
    }
}

// The demo's receipt template, as the designer's preview fills it.
TEST(Pdf, DemoTemplateDrawsWhatQtsPdfOutputDrew)
{
    QTemporaryDir dir;
    ReportEngine engine;
    // POSSHELL_DEMO_REPORTS is a path macro supplied to the build; setSampleData fills the
    // datasets the way the designer's preview does.
    engine.loadFromFile(QStringLiteral(POSSHELL_DEMO_REPORTS "/demo/receipt80.rmf"));
    engine.setSampleData(true);
    // The print form's functions, as a host answers them.
    engine.setUserFunctionHandler([](const QString& name, FunctionArgs&, Value& result) {
        result =
            Value::text(name == QStringLiteral("MoneyCn") ? QStringLiteral("陆佰元整") : QString());
        return true;
    });
    engine.prepare();
    expectSameAsQt(engine, dir, QStringLiteral("demo"));
}

// Copied text is the text printed: every character, outside the Basic Multilingual Plane too
// (Qt's text map gave radicals for some ideographs and nothing beyond U+FFFF).
TEST(Pdf, CopiedTextIsTheTextPrinted)
{
    QTemporaryDir dir;
    ReportEngine engine;
    // 𠀋 lies beyond U+FFFF and is stored as a surrogate pair, so this checks text outside the
    // Basic Multilingual Plane. The comparison is exact after trimming.
    const QString printed = QStringLiteral("王小明 角 𠀋 Item 12.50");
    engine.setTemplate(ReportTemplate::fromXml(
        reportXml(QStringLiteral("<page width=\"80\" height=\"20\"/>"),
                  QStringLiteral("<band type=\"ReportTitle\" name=\"T\" height=\"10\"><memo "
                                 "name=\"M\" width=\"76\" height=\"6\">%1</memo></band>")
                      .arg(printed)),
        QStringLiteral("t.rmf")));
    engine.prepare();
    const QString pdf = dir.filePath(QStringLiteral("t.pdf"));
    engine.savePreparedPdf(pdf);
    EXPECT_EQ(text(pdf).trimmed().toStdString(), printed.toStdString());
}

// Each document embeds the glyphs it draws, whatever documents came before it drew.
TEST(Pdf, EachDocumentCarriesItsOwnGlyphs)
{
    QTemporaryDir dir;
    // The first and third texts are the same, with a different one between them.
    const QStringList texts = {QStringLiteral("甲乙丙 abc"), QStringLiteral("丁戊己 xyz"),
                               QStringLiteral("甲乙丙 abc")};
    QList<QByteArray> documents;
    for (const QString& t : texts) {
        ReportEngine engine;
        engine.setTemplate(ReportTemplate::fromXml(
            reportXml(QStringLiteral("<page width=\"80\" height=\"20\"/>"),
                      QStringLiteral("<band type=\"ReportTitle\" name=\"T\" height=\"10\"><memo "
                                     "name=\"M\" width=\"76\" height=\"6\">%1</memo></band>")
                          .arg(t)),
            QStringLiteral("t.rmf")));
        engine.prepare();
        // The names d0, d1 and d2 come from the count of documents before this one is appended.
        expectSameAsQt(engine, dir, QStringLiteral("d%1").arg(documents.size()));
        EXPECT_EQ(
            text(dir.filePath(QStringLiteral("d%1-ours.pdf").arg(documents.size()))).trimmed(), t);
        documents << engine.preparedPdf();
    }
    // Byte equality shows the third document carries nothing from the second, which drew other
    // glyphs.
    EXPECT_EQ(documents[0], documents[2]); // the same document, byte for byte
}
