/*
 * Tests of reading and writing report templates. loadError reads text under the name "bad.rmf" and
 * returns the ReportError text, so each fault case checks both a phrase and that the message names
 * the file. The other tests write a template with toXml, read it back and check that the second
 * write equals the first; drive ReportEngine through files on disk; and check that attributes
 * outside the format are kept, that elements outside it are kept only with UnknownElements::Keep,
 * and that kept elements nested past MaxKeptDepth are refused.
 */
#include "report/engine.h"
#include "report_fixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

using namespace posshell::report;
using reporttest::reportXml;

namespace {

// The page most cases share: an 80 mm roll with 2 mm margins on each side, so it passes the page
// checks and any error comes from the bands.
const QString kPage =
    QStringLiteral("<page width=\"80\" roll=\"true\" margin-left=\"2\" margin-right=\"2\"/>");

// Returns the error text, or an empty string when the template reads without error; an empty
// string contains no expected phrase and does not start with "bad.rmf", so a case that loads fails
// both checks.
QString loadError(const QByteArray& xml)
{
    try {
        ReportTemplate::fromXml(xml, QStringLiteral("bad.rmf"));
    } catch (const ReportError& e) {
        return e.text();
    }
    return QString();
}

} // namespace

TEST(Template, BadFilesGiveClearErrors)
{
    // A valid template; its first half, cut at half its byte count, ends inside the XML and must
    // be reported as truncated, not as empty.
    const QByteArray good = reportXml(
        kPage, QStringLiteral("<band type=\"ReportTitle\" name=\"Title\" height=\"10\"><memo "
                              "name=\"Memo1\" width=\"20\" height=\"5\">x</memo></band>"));
    // Each input is paired with a phrase its error must contain, not the whole message, so line
    // numbers and context may change freely. The last case is a 4 mm page with 2 mm margins on
    // each side: a width equal to the margins is refused, leaving no room to print.
    const std::pair<QByteArray, const char*> cases[] = {
        {QByteArray(), "empty template file"},
        {"   \n", "empty template file"},
        {good.left(good.size() / 2), "damaged or truncated"},
        {"PK\x03\x04 binary junk", "not a report template"},
        {"<html><body/></html>", "not a report template (root element <html>)"},
        {reportXml(kPage, QStringLiteral("<band type=\"Title\" name=\"B1\"/>")),
         "band B1: unknown type \"Title\""},
        {reportXml(kPage, QStringLiteral("<band type=\"MasterData\" name=\"B1\"/>")),
         "needs a dataset"},
        {reportXml(
             kPage,
             QStringLiteral("<band type=\"ReportTitle\" name=\"B1\"><chart name=\"C1\"/></band>")),
         "band B1: unknown object <chart>"},
        {reportXml(kPage,
                   QStringLiteral(
                       "<band type=\"ReportTitle\"><memo name=\"Memo7\" width=\"abc\"/></band>")),
         "Memo7: attribute width=\"abc\""},
        {reportXml(
             kPage,
             QStringLiteral(
                 "<band type=\"ReportTitle\"><memo name=\"Memo7\" align=\"middle\"/></band>")),
         "Memo7: unknown align \"middle\""},
        {reportXml(
             kPage,
             QStringLiteral("<band type=\"ReportTitle\"><memo name=\"Memo8\">[1 +]</memo></band>")),
         "Memo8: in \"[1 +]\""},
        {reportXml(kPage,
                   QStringLiteral(
                       "<band type=\"ReportTitle\"><memo name=\"Memo9\">total [_x</memo></band>")),
         "Memo9: unclosed \"[\""},
        {reportXml(kPage,
                   QStringLiteral(
                       "<band type=\"ReportTitle\"><memo name=\"M\"/><line name=\"M\"/></band>")),
         "M: the name is used twice"},
        {reportXml(QStringLiteral("<page width=\"4\" margin-left=\"2\" margin-right=\"2\"/>"),
                   QString()),
         "narrower than its margins"},
    };
    for (const auto& [xml, want] : cases) {
        const QString error = loadError(xml);
        EXPECT_TRUE(error.contains(QString::fromUtf8(want)))
            << want << " -> " << error.toStdString();
        // Each message starts with the name given to fromXml, so the user can tell which file
        // failed.
        EXPECT_TRUE(error.startsWith(QLatin1String("bad.rmf"))) << error.toStdString();
    }
}

TEST(Template, SaveAndReloadKeepsEverything)
{
    // Uses every object kind, XML entities, non-ASCII text, a field in square brackets and a data
    // band with a dataset.
    const QByteArray xml = reportXml(
        kPage,
        QStringLiteral(
            "<band type=\"ReportTitle\" name=\"Title\" height=\"30\">"
            "<memo name=\"Shop\" x=\"1\" y=\"2\" width=\"70\" height=\"6\" size=\"12\" "
            "bold=\"true\" italic=\"true\" align=\"center\" valign=\"bottom\" wrap=\"false\" "
            "stretch=\"true\" frame=\"left,bottom\">店名 &lt;[_shop]&gt; &amp; co</memo>"
            "<line name=\"L1\" x=\"0\" y=\"9\" width=\"76\" height=\"0\" line-width=\"0.3\"/>"
            "<rect name=\"R1\" x=\"0\" y=\"10\" width=\"5\" height=\"5\" fill=\"true\"/>"
            "<picture name=\"P1\" x=\"10\" y=\"10\" width=\"10\" height=\"10\" source=\"[_logo]\"/>"
            "<barcode name=\"B1\" x=\"20\" y=\"10\" width=\"40\" height=\"12\" "
            "type=\"ean13\">690123456789</barcode>"
            "</band>"
            "<band type=\"MasterData\" name=\"Rows\" dataset=\"rows\" height=\"5\"/>"));
    ReportTemplate t = ReportTemplate::fromXml(xml, QStringLiteral("t.rmf"));
    const QByteArray once = t.toXml();
    // The second write is held against the first, not against the hand-written input, which toXml
    // may lay out differently.
    const QByteArray twice = ReportTemplate::fromXml(once, QStringLiteral("t2.rmf")).toXml();
    EXPECT_EQ(once, twice);
    // findObject returns a pointer into t for a known name and null for an unknown one, as the
    // check for "nosuch" shows.
    ReportObject* shop = t.findObject(QStringLiteral("Shop"));
    ASSERT_NE(shop, nullptr);
    // The entities are decoded to characters, and the bracketed field stays in the text as
    // written.
    EXPECT_EQ(shop->text, QStringLiteral("店名 <[_shop]> & co"));
    EXPECT_TRUE(shop->bold && shop->italic && shop->stretch && !shop->wordWrap && shop->frameLeft &&
                shop->frameBottom);
    EXPECT_EQ(shop->hAlign, HAlign::Center);
    EXPECT_EQ(t.findObject(QStringLiteral("B1"))->symbology, Symbology::Ean13);
    EXPECT_EQ(t.findObject(QStringLiteral("nosuch")), nullptr);
    EXPECT_TRUE(t.page.roll);
    EXPECT_EQ(t.findBand(QStringLiteral("Rows"))->dataset, QStringLiteral("rows"));
}

TEST(Template, EngineLoadsSetsMemoTextAndSaves)
{
    QTemporaryDir dir;
    // The QTemporaryDir and the files in it are removed when the test ends.
    const QString path = dir.filePath(QStringLiteral("a.rmf"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reportXml(kPage,
                      QStringLiteral("<band type=\"ReportTitle\" height=\"5\"><memo name=\"Memo1\" "
                                     "width=\"20\" height=\"5\">old</memo></band>")));
    f.close();
    ReportEngine engine;
    engine.loadFromFile(path);
    // setMemoText returns true when it finds the memo, false for an unknown name, and throws when
    // the text holds an expression that does not parse.
    EXPECT_TRUE(engine.setMemoText(QStringLiteral("Memo1"), QStringLiteral("new [_x]")));
    EXPECT_FALSE(engine.setMemoText(QStringLiteral("Memo2"), QStringLiteral("x")));
    EXPECT_THROW(engine.setMemoText(QStringLiteral("Memo1"), QStringLiteral("[1 +")), ReportError);
    // The call that threw left the text set before it.
    EXPECT_EQ(engine.findObject(QStringLiteral("Memo1"))->text, QStringLiteral("new [_x]"));
    const QString saved = dir.filePath(QStringLiteral("b.rmf"));
    engine.saveToFile(saved);
    // A second engine reads the saved file, so the new text must have reached the disk.
    ReportEngine other;
    other.loadFromFile(saved);
    EXPECT_EQ(other.findObject(QStringLiteral("Memo1"))->text, QStringLiteral("new [_x]"));
    EXPECT_THROW(other.loadFromFile(dir.filePath(QStringLiteral("missing.rmf"))), ReportError);
    // Saving into a folder that does not exist throws instead of failing silently.
    EXPECT_THROW(engine.saveToFile(dir.filePath(QStringLiteral("no/such/dir/c.rmf"))), ReportError);
}

namespace {

// Attributes outside the format survive a print form's save (SaveTemplate writes the engine's
// template back); elements outside it are refused unless kept for a designer.
TEST(Template, KeepsUnknownAttributesAndOnRequestUnknownElements)
{
    // Unknown attributes on the page, on a band and on a memo.
    const QByteArray xml = reporttest::reportXml(
        QStringLiteral("<page width=\"80\" roll=\"true\" cutter=\"full\"/>"),
        QStringLiteral("<band type=\"ReportTitle\" height=\"10\" tag=\"t\"><memo name=\"M\" "
                       "width=\"20\" height=\"5\" kerning=\"2\">x</memo></band>"));
    // Read without Keep, which still keeps unknown attributes.
    const ReportTemplate t = ReportTemplate::fromXml(xml, QStringLiteral("t.rmf"));
    const QString out = QString::fromUtf8(t.toXml());
    for (const char* kept : {"cutter=\"full\"", "tag=\"t\"", "kerning=\"2\""})
        EXPECT_TRUE(out.contains(QLatin1String(kept))) << kept;
    EXPECT_EQ(ReportTemplate::fromXml(t.toXml(), QStringLiteral("again")).toXml(), t.toXml());

    // An unknown element inside a memo's text and another at report level.
    const QByteArray extra = reporttest::reportXml(
        kPage, QStringLiteral("<band type=\"ReportTitle\" height=\"10\"><memo name=\"M\" "
                              "width=\"20\" height=\"5\">x<ruby a=\"1\">y</ruby></memo></band>"
                              "<macro on=\"print\"/>"));
    // Without Keep, unknown elements make reading throw.
    EXPECT_THROW(ReportTemplate::fromXml(extra, QStringLiteral("e.rmf")), ReportError);
    const ReportTemplate kept =
        ReportTemplate::fromXml(extra, QStringLiteral("e.rmf"), UnknownElements::Keep);
    // With Keep, the <ruby> element and its text "y" go to the object's foreign part, so the memo
    // text is only "x".
    EXPECT_EQ(kept.bands[0].objects[0].text, QStringLiteral("x"));
    ASSERT_EQ(kept.foreign.elements.size(), 1u);
    EXPECT_EQ(kept.foreign.elements[0].name, QStringLiteral("macro"));
    const ReportTemplate again =
        ReportTemplate::fromXml(kept.toXml(), QStringLiteral("again"), UnknownElements::Keep);
    // Kept elements compare equal after one more write and read.
    EXPECT_EQ(again.foreign, kept.foreign);
    EXPECT_EQ(again.bands[0].objects[0].foreign, kept.bands[0].objects[0].foreign);
    EXPECT_EQ(again.bands[0].objects[0].text, QStringLiteral("x"));
}

// Kept elements are read, copied, written and freed recursively: a file nested far deeper than
// any template is refused before the stack runs out, in the report and inside an object.
TEST(Template, KeptElementsNestedTooDeeplyAreRefused)
{
    // nested(3) gives "<x><x><x></x></x></x>".
    auto nested = [](int levels) {
        return QStringLiteral("<x>").repeated(levels) + QStringLiteral("</x>").repeated(levels);
    };
    auto inReport = [&](int levels) { return reporttest::reportXml(kPage, nested(levels)); };
    auto inMemo = [&](int levels) {
        return reporttest::reportXml(
            kPage, QStringLiteral("<band type=\"ReportTitle\" height=\"10\"><memo name=\"M\" "
                                  "width=\"20\" height=\"5\">x") +
                       nested(levels) + QStringLiteral("</memo></band>"));
    };
    // Wrapping both lambdas in std::function gives the initializer list one element type, so the
    // same checks run on both.
    for (const auto& make :
         {std::function<QByteArray(int)>(inReport), std::function<QByteArray(int)>(inMemo)}) {
        // Exactly MaxKeptDepth levels are accepted and write back unchanged.
        const ReportTemplate deepest = ReportTemplate::fromXml(
            make(MaxKeptDepth), QStringLiteral("deep.rmf"), UnknownElements::Keep);
        EXPECT_EQ(
            ReportTemplate::fromXml(deepest.toXml(), QStringLiteral("again"), UnknownElements::Keep)
                .toXml(),
            deepest.toXml());
        // One level past the limit and 50000 levels must both be refused with a ReportError, the
        // larger count showing the refusal comes before recursion runs out of stack.
        for (int levels : {MaxKeptDepth + 1, 50000}) {
            try {
                ReportTemplate::fromXml(make(levels), QStringLiteral("deep.rmf"),
                                        UnknownElements::Keep);
                // Reached only when reading did not throw.
                ADD_FAILURE() << levels << " levels were read";
            } catch (const ReportError& e) {
                EXPECT_TRUE(e.text().contains(QStringLiteral("nested deeper than"))) << e.what();
            }
        }
    }
}

} // namespace
