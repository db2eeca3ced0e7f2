// What the template writes, held against files saved by an earlier build: every template of the
// source tree (demo, test fixtures, fuzz corpus) and a set built in code is read and written
// again, and must come out byte for byte as the saved copy under tests/report/golden/. A change
// to reading or writing that alters a saved file shows here.
//
// After a deliberate change of the format, rewrite the saved copies with
//   POSSHELL_WRITE_GOLDEN=1 build/tests/report/report_tests --gtest_filter='RmfGolden.*'
// and review the difference.
#include "report/template.h"
#include "report/value.h"

#include "report_fixture.h"
#include "rmf_golden.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

using namespace posshell::report;

namespace {

// Every .rmf under the folders of the tree that hold templates, as paths relative to the tree.
QStringList templatesInTree()
{
    QStringList found;
    const QDir root(QStringLiteral(POSSHELL_SOURCE_DIR));
    for (const char* folder : {"demo", "tests", "fuzz"}) {
        QDirIterator it(root.filePath(QLatin1String(folder)), {QStringLiteral("*.rmf")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << root.relativeFilePath(it.next());
    }
    found.sort();
    return found;
}

// Whether reading kept elements the format does not define, which printing refuses.
bool keepsElements(const ReportTemplate& t)
{
    bool any = !t.foreign.elements.empty() || !t.page.foreign.elements.empty();
    for (const Band& b : t.bands) {
        any = any || !b.foreign.elements.empty();
        for (const ReportObject& o : b.objects)
            any = any || !o.foreign.elements.empty();
    }
    return any;
}

TEST(RmfGolden, EveryTemplateOfTheTreeIsWrittenAsBefore)
{
    const QStringList files = templatesInTree();
    // the demo receipt, the fixtures of these tests and the fuzz corpus at least
    ASSERT_GE(files.size(), 5) << files.join(QLatin1Char(' ')).toStdString();
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        const QString path = QStringLiteral(POSSHELL_SOURCE_DIR "/") + file;
        const ReportTemplate kept = ReportTemplate::loadFile(path, UnknownElements::Keep);
        const QByteArray written = kept.toXml();
        rmfgolden::expectSameAsSaved(file, written);
        // Read without keeping (as printing reads), a file that loads is written the same way.
        try {
            EXPECT_EQ(ReportTemplate::loadFile(path).toXml(), written);
        } catch (const ReportError&) {
            EXPECT_TRUE(keepsElements(kept)) << "refused for printing, with nothing kept";
        }
        // What was written reads back to what writes the same bytes again.
        EXPECT_EQ(ReportTemplate::fromXml(written, file, UnknownElements::Keep).toXml(), written);
    }
}

// Objects as code (a host, the designer) makes them: values the files of the tree may not hold,
// such as numbers that need every digit and texts with every character XML escapes.
ReportTemplate builtInCode()
{
    ReportTemplate t;
    t.page.width = 100.0 / 3;
    t.page.height = 0.1 + 0.2;
    t.page.marginLeft = 1e-7;
    t.page.marginRight = 12345.678901234;
    t.foreign.attributes = {{QStringLiteral("made-by"), QStringLiteral("code \"&<>")}};
    Band title;
    title.type = BandType::ReportTitle;
    title.name = QStringLiteral("Title <1>");
    title.height = 2.0 / 3;
    const ObjectKind kinds[] = {ObjectKind::Memo, ObjectKind::Line, ObjectKind::Rectangle,
                                ObjectKind::Picture, ObjectKind::Barcode};
    int n = 0;
    for (ObjectKind kind : kinds) {
        for (int variant = 0; variant < 3; ++variant) {
            ReportObject o;
            o.kind = kind;
            o.name = QStringLiteral("O%1").arg(++n);
            o.x = -variant * 1.25;
            o.y = variant / 7.0;
            o.width = 10 + variant;
            o.height = variant == 2 ? 0 : 5;
            o.text = QStringLiteral("a & b < c > d \" e ' f\n\t[_x] %1").arg(variant);
            o.fontFamily = variant ? QStringLiteral("Serif") : QString();
            o.fontSize = 1 + variant * 3.3;
            o.bold = variant == 1;
            o.italic = variant == 2;
            o.hAlign = static_cast<HAlign>(variant);
            o.vAlign = static_cast<VAlign>(2 - variant);
            o.wordWrap = variant != 1;
            o.stretch = variant == 2;
            o.frameLeft = variant == 1;
            o.frameTop = variant == 2;
            o.frameRight = variant >= 1;
            o.frameBottom = variant == 1;
            o.lineWidth = variant * 0.15;
            o.fill = variant == 1;
            o.symbology = static_cast<Symbology>(variant);
            o.showText = variant != 0;
            if (variant == 2)
                o.foreign.attributes = {{QStringLiteral("extra"), QStringLiteral("1")}};
            title.objects.push_back(o);
        }
    }
    t.bands.push_back(title);
    Band rows;
    rows.type = BandType::MasterData;
    rows.dataset = QStringLiteral("rows");
    rows.height = 5;
    t.bands.push_back(rows);
    return t;
}

TEST(RmfGolden, ATemplateBuiltInCodeIsWrittenAsBefore)
{
    const ReportTemplate t = builtInCode();
    rmfgolden::expectSameAsSaved(QStringLiteral("built-in-code"), t.toXml());
}

// Errors name the object and the attribute, and a file with several faults reports the one
// read first.
TEST(RmfGolden, ReadErrorsAreAsBefore)
{
    const QString page = QStringLiteral("<page width=\"80\" roll=\"true\"/>");
    auto inBand = [&](const char* objects) {
        return reporttest::reportXml(
            page, QStringLiteral("<band type=\"ReportTitle\" name=\"B\" height=\"9\">%1</band>")
                      .arg(QString::fromUtf8(objects)));
    };
    const std::pair<QByteArray, const char*> cases[] = {
        {inBand("<memo width=\"20\"/>"), "bad.rmf, line 4: band B: an object <memo> has no name"},
        {inBand("<memo name=\"M\" x=\"1e6\"/>"),
         "bad.rmf, line 4: M: attribute x=\"1e6\" is not a valid size in millimetres"},
        {inBand("<memo name=\"M\" y=\"nan\"/>"),
         "bad.rmf, line 4: M: attribute y=\"nan\" is not a valid size in millimetres"},
        {inBand("<memo name=\"M\" width=\"-1\"/>"),
         "bad.rmf, line 4: M: attribute width=\"-1\" is not a valid size in millimetres"},
        {inBand("<line name=\"M\" width=\"-1\" height=\"-2\" line-width=\"-0.1\"/>"),
         "bad.rmf, line 4: M: attribute line-width=\"-0.1\" is not a valid size in millimetres"},
        {inBand("<memo name=\"M\" size=\"0\"/>"),
         "bad.rmf, line 4: M: font size 0 is out of range"},
        {inBand("<memo name=\"M\" size=\"501\"/>"),
         "bad.rmf, line 4: M: font size 501 is out of range"},
        {inBand("<memo name=\"M\" size=\"-1\"/>"),
         "bad.rmf, line 4: M: attribute size=\"-1\" is not a valid size in millimetres"},
        {inBand("<memo name=\"M\" bold=\"yes\"/>"),
         "bad.rmf, line 4: M: attribute bold=\"yes\" must be true or false"},
        {inBand("<memo name=\"M\" italic=\"TRUE\"/>"),
         "bad.rmf, line 4: M: attribute italic=\"TRUE\" must be true or false"},
        {inBand("<memo name=\"M\" valign=\"middle\" align=\"middle\"/>"),
         "bad.rmf, line 4: M: unknown align \"middle\""},
        {inBand("<memo name=\"M\" valign=\"middle\"/>"),
         "bad.rmf, line 4: M: unknown valign \"middle\""},
        {inBand("<memo name=\"M\" wrap=\"no\"/>"),
         "bad.rmf, line 4: M: attribute wrap=\"no\" must be true or false"},
        {inBand("<memo name=\"M\" stretch=\"2\"/>"),
         "bad.rmf, line 4: M: attribute stretch=\"2\" must be true or false"},
        {inBand("<memo name=\"M\" frame=\"left,up\"/>"),
         "bad.rmf, line 4: M: unknown frame side \"up\""},
        {inBand("<memo name=\"M\" frame=\"Left\"/>"),
         "bad.rmf, line 4: M: unknown frame side \"Left\""},
        {inBand("<rect name=\"M\" fill=\"x\"/>"),
         "bad.rmf, line 4: M: attribute fill=\"x\" must be true or false"},
        {inBand("<barcode name=\"M\" type=\"pdf417\"/>"),
         "bad.rmf, line 4: M: unknown type \"pdf417\""},
        {inBand("<barcode name=\"M\" show-text=\"maybe\"/>"),
         "bad.rmf, line 4: M: attribute show-text=\"maybe\" must be true or false"},
        {inBand("<memo name=\"M\" bold=\"x\" size=\"0\"/>"),
         "bad.rmf, line 4: M: font size 0 is out of range"},
        {inBand("<memo name=\"M\" size=\"x\" width=\"x\"/>"),
         "bad.rmf, line 4: M: attribute width=\"x\" is not a valid size in millimetres"},
        {inBand("<memo name=\"M\" line-width=\"x\" font=\"F\" frame=\"x\"/>"),
         "bad.rmf, line 4: M: attribute line-width=\"x\" is not a valid size in millimetres"},
        {inBand("<picture name=\"M\" source=\"[1 +\" line-width=\"a\"/>"),
         "bad.rmf, line 4: M: attribute line-width=\"a\" is not a valid size in millimetres"},
        {inBand("<picture name=\"M\" source=\"[1 +\"/>"),
         "bad.rmf: M: unclosed \"[\" at position 1"},
        {inBand("<memo name=\"M\">a<b/></memo>"), "bad.rmf, line 4: M: a memo holds text only"},
        {inBand("<barcode name=\"M\">a<b/></barcode>"),
         "bad.rmf, line 4: M: a barcode holds text only"},
        {inBand("<barcode name=\"M\">[_x</barcode>"), "bad.rmf: M: unclosed \"[\" at position 1"},
        {inBand("<memo name=\"M\"/><rect name=\"M\"/>"),
         "bad.rmf, line 4: M: the name is used twice"},
        {reporttest::reportXml(QStringLiteral("<page width=\"abc\"/>"), QString()),
         "bad.rmf, line 3: page: attribute width=\"abc\" is not a valid size in millimetres"},
        {reporttest::reportXml(QStringLiteral("<page roll=\"y\"/>"), QString()),
         "bad.rmf, line 3: page: attribute roll=\"y\" must be true or false"},
        {reporttest::reportXml(
             QStringLiteral("<page height=\"4\" margin-top=\"2\" margin-bottom=\"2\"/>"),
             QString()),
         "bad.rmf, line 3: page: the page is lower than its margins"},
        {reporttest::reportXml(page, QStringLiteral("<band type=\"MasterData\" height=\"-1\"/>")),
         "bad.rmf, line 4: band (unnamed): attribute height=\"-1\" is not a valid size in "
         "millimetres"},
    };
    for (const auto& [xml, want] : cases) {
        QString error;
        try {
            ReportTemplate::fromXml(xml, QStringLiteral("bad.rmf"));
        } catch (const ReportError& e) {
            error = e.text();
        }
        EXPECT_EQ(error.toStdString(), want) << xml.toStdString();
    }
}

} // namespace
