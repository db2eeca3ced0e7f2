// The property panel: every property of the page, the bands and each kind of object set through
// its editor, the panel showing back what the template holds, and the template so made written
// byte for byte as the copy saved under tests/report/golden/.
#include "report/designer/designer_window.h"

#include "report/engine.h"
#include "report/report_fixture.h"
#include "report/rmf_golden.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace posshell::report;
using namespace posshell::report::designer;

namespace {

// Each test gets a fresh shown window over an engine with two datasets, rows and then items, so
// the band's dataset box has two names to offer.
class DesignerProperties : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // User-scope QSettings go to the temporary folder, so whatever the window stores stays out
        // of the user's real settings.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
        engine.addDataset(&rows.dataset);
        engine.addDataset(&items.dataset);
        window = std::make_unique<DesignerWindow>(engine, DesignerHooks{});
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Looks up an editor by its object name. A missing one records a failure that names it and
    // returns null.
    template <typename W> W* editor(const char* name)
    {
        auto* w = window->findChild<W*>(QLatin1String(name));
        EXPECT_TRUE(w) << name;
        return w;
    }
    void setNumber(const char* name, double v) { editor<QDoubleSpinBox>(name)->setValue(v); }
    void click(const char* name) { editor<QCheckBox>(name)->click(); }
    void choose(const char* name, int index)
    {
        auto* box = editor<QComboBox>(name);
        // setCurrentIndex emits only currentIndexChanged. Qt keeps activated for picks the user
        // makes.
        box->setCurrentIndex(index);
        emit box->activated(index); // as a pick from the list does
    }
    // QLineEdit::setText does not emit editingFinished, so the signal is emitted here to make the
    // panel take the text as if the user had left the field.
    void type(const char* name, const QString& text)
    {
        auto* edit = editor<QLineEdit>(name);
        edit->setText(text);
        emit edit->editingFinished();
    }
    // No signal is emitted by hand here. The panel is driven by what setPlainText emits on its
    // own.
    void setText(const QString& text) { editor<QPlainTextEdit>("objectText")->setPlainText(text); }
    void setFont(const QString& family)
    {
        auto* box = editor<QFontComboBox>("objectFont");
        box->setCurrentFont(QFont(family));
        // The assert stops the test when the family is not installed and the box has fallen back
        // to another font, which the later checks of the family would not match.
        ASSERT_EQ(box->currentFont().family(), family);
        emit box->activated(box->currentIndex());
    }
    // Arms the insert tool, then places one object at an offset from the band's origin in scene
    // coordinates. Returns the first selected name, which QList::value gives as an empty string
    // when nothing ended up selected.
    QString place(ObjectKind kind, int band, const QPointF& at, bool qr = false)
    {
        window->setInsertTool(kind, qr);
        EXPECT_TRUE(window->placeObject(window->bandOrigin(band) + at));
        return window->selection().value(0);
    }
    const ReportObject& object(const QString& name)
    {
        for (const Band& b : window->document().bands) {
            for (const ReportObject& o : b.objects) {
                if (o.name == name)
                    return o;
            }
        }
        // The static empty object keeps the returned reference valid after a failed lookup.
        // ADD_FAILURE marks the test failed without leaving the function.
        static const ReportObject none;
        ADD_FAILURE() << "no object " << name.toStdString();
        return none;
    }

    // The panel shows every property of the one selected object as the template holds it.
    void expectPanelShows(const QString& name)
    {
        // Every mismatch below carries the object's name in its trace.
        SCOPED_TRACE(name.toStdString());
        window->select({name});
        const ReportObject& o = object(name);
        EXPECT_EQ(editor<QLineEdit>("objectName")->text(), o.name);
        EXPECT_EQ(editor<QDoubleSpinBox>("objectX")->value(), o.x);
        EXPECT_EQ(editor<QDoubleSpinBox>("objectY")->value(), o.y);
        EXPECT_EQ(editor<QDoubleSpinBox>("objectWidth")->value(), o.width);
        EXPECT_EQ(editor<QDoubleSpinBox>("objectHeight")->value(), o.height);
        // Only the line width is compared with a tolerance of a few ulps, since values such as
        // 0.45 have no exact binary form.
        EXPECT_DOUBLE_EQ(editor<QDoubleSpinBox>("objectLineWidth")->value(), o.lineWidth);
        EXPECT_EQ(editor<QPlainTextEdit>("objectText")->toPlainText(), o.text);
        const bool memo = o.kind == ObjectKind::Memo;
        // The text editor is expected enabled for every kind except lines and rectangles.
        EXPECT_EQ(editor<QPlainTextEdit>("objectText")->isEnabled(),
                  o.kind != ObjectKind::Line && o.kind != ObjectKind::Rectangle);
        // isVisibleTo judges visibility relative to the window. That tests only the panel's own
        // hiding of the kind-specific editors: bold with memos, fill with rectangles, show-text
        // with barcodes and the picture button with pictures.
        EXPECT_EQ(editor<QCheckBox>("objectBold")->isVisibleTo(window.get()), memo);
        EXPECT_EQ(editor<QCheckBox>("objectFill")->isVisibleTo(window.get()),
                  o.kind == ObjectKind::Rectangle);
        EXPECT_EQ(editor<QCheckBox>("objectShowText")->isVisibleTo(window.get()),
                  o.kind == ObjectKind::Barcode);
        EXPECT_EQ(editor<QWidget>("choosePicture")->isVisibleTo(window.get()),
                  o.kind == ObjectKind::Picture);
        if (memo) {
            EXPECT_EQ(editor<QFontComboBox>("objectFont")->currentFont().family(), o.fontFamily);
            EXPECT_EQ(editor<QDoubleSpinBox>("objectFontSize")->value(), o.fontSize);
            EXPECT_EQ(editor<QCheckBox>("objectBold")->isChecked(), o.bold);
            EXPECT_EQ(editor<QCheckBox>("objectItalic")->isChecked(), o.italic);
            EXPECT_EQ(editor<QCheckBox>("objectWrap")->isChecked(), o.wordWrap);
            EXPECT_EQ(editor<QCheckBox>("objectStretch")->isChecked(), o.stretch);
            // The alignment boxes are expected to list HAlign and VAlign in enum order, so the
            // current index equals the enum's integer value.
            EXPECT_EQ(editor<QComboBox>("objectAlign")->currentIndex(), int(o.hAlign));
            EXPECT_EQ(editor<QComboBox>("objectVAlign")->currentIndex(), int(o.vAlign));
            EXPECT_EQ(editor<QCheckBox>("objectFrameL")->isChecked(), o.frameLeft);
            EXPECT_EQ(editor<QCheckBox>("objectFrameT")->isChecked(), o.frameTop);
            EXPECT_EQ(editor<QCheckBox>("objectFrameR")->isChecked(), o.frameRight);
            EXPECT_EQ(editor<QCheckBox>("objectFrameB")->isChecked(), o.frameBottom);
        }
        if (o.kind == ObjectKind::Rectangle) {
            EXPECT_EQ(editor<QCheckBox>("objectFill")->isChecked(), o.fill);
        }
        if (o.kind == ObjectKind::Barcode) {
            EXPECT_EQ(editor<QComboBox>("objectSymbology")->currentIndex(), int(o.symbology));
            EXPECT_EQ(editor<QCheckBox>("objectShowText")->isChecked(), o.showText);
        }
    }

    QTemporaryDir dir;
    reporttest::RowsDataset rows{QStringLiteral("rows")};
    reporttest::RowsDataset items{QStringLiteral("items")};
    ReportEngine engine;
    std::unique_ptr<DesignerWindow> window;
};

// Builds one template through the panel alone and checks the panel reads each object back. It then
// compares the XML with the saved golden copy and undoes every step.
TEST_F(DesignerProperties, EveryPropertySetInThePanelIsShownBackAndWrittenAsBefore)
{
    // the page: a preset, then each length
    choose("paper", 2); // A4
    // The typed width and height no longer match the preset just chosen.
    setNumber("pageWidth", 200.5);
    setNumber("pageHeight", 287.25);
    // margin0 to margin3 get 3, 4.5, 6 and 7.5.
    for (int i = 0; i < 4; ++i)
        setNumber(QStringLiteral("margin%1").arg(i).toLatin1().constData(), 3 + i * 1.5);
    click("pageRoll");
    EXPECT_TRUE(window->document().page.roll);
    EXPECT_TRUE(editor<QCheckBox>("pageRoll")->isChecked());
    // After the lengths are typed by hand and roll is switched on, the paper box is expected on
    // its last entry rather than the A4 preset.
    EXPECT_EQ(editor<QComboBox>("paper")->currentIndex(), editor<QComboBox>("paper")->count() - 1);

    // the bands: one of each type, each property of one of them
    for (const char* type :
         {"ReportTitle", "PageHeader", "MasterData", "DataFooter", "ReportSummary", "PageFooter"})
        window->findChild<QAction*>(QStringLiteral("actionBand") + QLatin1String(type))->trigger();
    ASSERT_EQ(window->document().bands.size(), 6u);
    window->select({}, 3); // the DataFooter
    type("bandName", QStringLiteral("Totals"));
    setNumber("bandHeight", 7.5);
    // Turning the band into a master band is expected to bind it to rows, the first dataset added
    // in SetUp. Only then is items picked by hand.
    choose("bandType", int(BandType::MasterData));
    EXPECT_EQ(window->document().bands[3].dataset, QStringLiteral("rows"));
    auto* dataset = editor<QComboBox>("bandDataset");
    EXPECT_TRUE(dataset->isEnabled());
    // The dataset box is editable: setCurrentText fills its line edit, and the editingFinished
    // emitted by hand is what commits the name.
    dataset->setCurrentText(QStringLiteral("items"));
    emit dataset->lineEdit()->editingFinished();
    EXPECT_EQ(window->document().bands[3].dataset, QStringLiteral("items"));

    // one object of each kind on the title, each property set
    const QString memo = place(ObjectKind::Memo, 1, {2, 1});
    // The rename must keep the object selected under its new name, or every edit below would reach
    // no object.
    type("objectName", QStringLiteral("Heading"));
    ASSERT_EQ(window->selection(), QStringList{QStringLiteral("Heading")});
    setNumber("objectX", 2.5);
    setNumber("objectY", 1.5);
    setNumber("objectWidth", 60);
    setNumber("objectHeight", 8);
    setText(QStringLiteral("Shop [PAGE#] & <co>"));
    setFont(QStringLiteral("DejaVu Sans"));
    setNumber("objectFontSize", 13.5);
    for (const char* flag : {"objectBold", "objectItalic", "objectWrap", "objectStretch",
                             "objectFrameL", "objectFrameB"})
        click(flag);
    choose("objectAlign", int(HAlign::Right));
    choose("objectVAlign", int(VAlign::Center));
    setNumber("objectLineWidth", 0.45);
    // The name the designer gave on placement differs from the typed one, so the rename really
    // changed something.
    EXPECT_NE(memo, QStringLiteral("Heading"));

    const QString line = place(ObjectKind::Line, 1, {2, 10});
    // A line keeps a negative width as set; the panel is later expected to show -20 back.
    setNumber("objectWidth", -20);
    setNumber("objectLineWidth", 1.25);
    const QString rect = place(ObjectKind::Rectangle, 1, {30, 10});
    click("objectFill");
    const QString picture = place(ObjectKind::Picture, 1, {52, 10});
    setText(QStringLiteral("[_logo]"));
    // The barcode goes on band 2 and the QR code on band 4, while the other objects sit on band 1.
    const QString barcode = place(ObjectKind::Barcode, 2, {1, 0});
    choose("objectSymbology", int(Symbology::Ean13));
    click("objectShowText");
    setText(QStringLiteral("690123456789"));
    const QString qr = place(ObjectKind::Barcode, 4, {1, 1}, true);
    click("objectShowText");
    setText(QStringLiteral("[_url]"));

    // a change to several objects at once reaches each of them
    const QString second = place(ObjectKind::Memo, 0, {1, 1});
    const QString third = place(ObjectKind::Memo, 5, {1, 1});
    // With two memos selected, the position, name and text editors are expected disabled. Italic,
    // alignment and font size still reach both memos.
    window->select({second, third});
    EXPECT_FALSE(editor<QDoubleSpinBox>("objectX")->isEnabled());
    EXPECT_FALSE(editor<QLineEdit>("objectName")->isEnabled());
    EXPECT_FALSE(editor<QPlainTextEdit>("objectText")->isEnabled());
    click("objectItalic");
    choose("objectAlign", int(HAlign::Center));
    setNumber("objectFontSize", 7);
    EXPECT_TRUE(object(second).italic && object(third).italic);
    EXPECT_EQ(object(third).hAlign, HAlign::Center);
    EXPECT_EQ(object(second).fontSize, 7);

    for (const QString& name :
         {QStringLiteral("Heading"), line, rect, picture, barcode, qr, second, third})
        expectPanelShows(name);
    // The whole document must serialize to the same bytes as the golden copy saved as
    // designer-built.
    rmfgolden::expectSameAsSaved(QStringLiteral("designer-built"), window->document().toXml());

    // every edit undoes, back to the empty roll the designer starts with
    while (window->undoStack().canUndo())
        window->undoStack().undo();
    EXPECT_TRUE(window->document().bands.empty());
    EXPECT_EQ(window->document().page.width, 80);
}

} // namespace
