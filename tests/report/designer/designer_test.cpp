// The designer's window driven with the mouse and keys: a receipt built from an empty roll, undo
// and redo of each kind of edit, lossless files and the host's save hook.
#include "report/designer/designer_window.h"

#include "report/engine.h"
#include "report/report_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using namespace posshell::report;
using namespace posshell::report::designer;

namespace {

// Gives the whole template as XML in a std::string, so gtest prints both sides of a failed
// comparison.
std::string xmlOf(const DesignerWindow& w)
{
    return w.document().toXml().toStdString();
}

// Each test opens its own windows over one engine that holds the two-row rows dataset and the _dh
// variable.
class DesignerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Recent files go to this test's folder, not the user's settings.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
        // Two rows, GreenTea at 12.50 and Espresso at 9.00, so printed text and previews can be
        // checked for both and in order.
        rows.rows = {{{QStringLiteral("name"), QStringLiteral("GreenTea")},
                      {QStringLiteral("price"), QStringLiteral("12.50")}},
                     {{QStringLiteral("name"), QStringLiteral("Espresso")},
                      {QStringLiteral("price"), QStringLiteral("9.00")}}};
        // Supplies the field names that the data tree lists under rows and that drops from the
        // tree bind to.
        rows.dataset.onGetFieldsList = [] {
            return QStringList{QStringLiteral("name"), QStringLiteral("price")};
        };
        engine.addDataset(&rows.dataset);
        // _dh holds A1001, which the built receipt and the barcode tests print as the order
        // number.
        engine.variables().set(QStringLiteral("_dh"), QStringLiteral("A1001"));
    }

    // Writes a template into the test's folder; returns its path.
    QString writeTemplate(const QString& name, const QByteArray& xml)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(xml);
        return path;
    }

    // The window must be active and the page view focused, or the key clicks and shortcuts sent
    // later would not reach the designer.
    std::unique_ptr<DesignerWindow> open(DesignerHooks hooks = {})
    {
        auto w = std::make_unique<DesignerWindow>(engine, std::move(hooks));
        w->show();
        w->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w.get()));
        w->pageView()->setFocus();
        return w;
    }

    // Maps a point in scene coordinates, the units that objects' x and y use, to viewport pixels
    // for QTest's mouse calls.
    static QPoint at(DesignerWindow& w, const QPointF& page)
    {
        return w.pageView()->mapFromScene(page);
    }
    static void click(DesignerWindow& w, const QPointF& page,
                      Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::mouseClick(w.pageView()->viewport(), Qt::LeftButton, mods, at(w, page));
    }
    // The move through the midpoint gives the view motion between press and release, as a hand
    // drag would.
    static void drag(DesignerWindow& w, const QPointF& from, const QPointF& to)
    {
        QWidget* vp = w.pageView()->viewport();
        QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, at(w, from));
        QTest::mouseMove(vp, at(w, (from + to) / 2));
        QTest::mouseMove(vp, at(w, to));
        QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, at(w, to));
    }
    static void key(DesignerWindow& w, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(w.pageView(), k, mods);
    }
    // Clicks the action's toolbar button instead of triggering the action, so the button's own
    // click handling is run.
    static void clickTool(DesignerWindow& w, const char* name)
    {
        auto* bar = w.findChild<QToolBar*>(QStringLiteral("mainToolBar"));
        auto* action = w.findChild<QAction*>(QLatin1String(name));
        ASSERT_TRUE(bar && action);
        QTest::mouseClick(bar->widgetForAction(action), Qt::LeftButton);
    }
    // Drags a data tree entry onto the page, the way a drop from the tree arrives.
    static void dropTreeItem(DesignerWindow& w, const QString& label, const QPointF& page)
    {
        QTreeWidget* tree = w.dataTree();
        const auto found = tree->findItems(label, Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_FALSE(found.isEmpty()) << label.toStdString();
        const QModelIndex index = tree->indexFromItem(found.front());
        // The payload comes from the tree's own model, so it is what a real drag of that entry
        // carries. The caller owns the returned object, which the unique_ptr frees.
        std::unique_ptr<QMimeData> mime(tree->model()->mimeData({index}));
        ASSERT_TRUE(mime);
        QWidget* vp = w.pageView()->viewport();
        QDragEnterEvent enter(at(w, page), Qt::CopyAction, mime.get(), Qt::LeftButton,
                              Qt::NoModifier);
        // The enter event goes first and the drop second, the order in which a real drag delivers
        // them.
        QApplication::sendEvent(vp, &enter);
        QDropEvent drop(QPointF(at(w, page)), Qt::CopyAction, mime.get(), Qt::LeftButton,
                        Qt::NoModifier);
        QApplication::sendEvent(vp, &drop);
    }
    // Searches every band for an object with that name. Returns null when none has it.
    static const ReportObject* object(DesignerWindow& w, const QString& name)
    {
        for (const Band& b : w.document().bands) {
            for (const ReportObject& o : b.objects) {
                if (o.name == name)
                    return &o;
            }
        }
        return nullptr;
    }
    // Gives the centre of a named object in scene coordinates. For A at x 2, y 2, 20 by 5, that is
    // the band's origin plus (12, 4.5). The object must exist, since it is dereferenced.
    static QPointF centreOf(DesignerWindow& w, int band, const QString& name)
    {
        const ReportObject* o = object(w, name);
        return w.bandOrigin(band) + QPointF(o->x + o->width / 2, o->y + o->height / 2);
    }
    // Answers the next modal question with that button.
    static void answerNextQuestion(QMessageBox::StandardButton button, bool* asked)
    {
        // The zero timer fires inside the message box's own event loop, which the caller's next
        // call starts. ASSERT_TRUE there leaves only the lambda, and asked must outlive it.
        QTimer::singleShot(0, [button, asked] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_TRUE(box);
            *asked = true;
            box->button(button)->click();
        });
    }
    // Loads the file into the shared engine, prepares it and renders it to PDF. The text is then
    // read with pdftotext, which must be on the path: -layout keeps each line together and - sends
    // the text to standard output. The engine keeps its prepared pages for later checks.
    QString pdfText(const QString& rmf)
    {
        engine.loadFromFile(rmf);
        engine.prepare();
        const QString pdf = dir.filePath(QStringLiteral("out.pdf"));
        engine.savePreparedPdf(pdf);
        QProcess p;
        p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        // Waits at most 60000 ms for the tool.
        EXPECT_TRUE(p.waitForFinished(60000));
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    QTemporaryDir dir;
    reporttest::RowsDataset rows{QStringLiteral("rows")};
    ReportEngine engine;
};

TEST_F(DesignerTest, BuildsAReceiptFromAnEmptyRollThatSavesReloadsAndPrints)
{
    auto w = open();
    // A new window starts untitled with no bands.
    EXPECT_EQ(w->currentFileName(), UntitledName);
    EXPECT_TRUE(w->document().bands.empty());
    auto* paper = w->findChild<QComboBox*>(QStringLiteral("paper"));
    ASSERT_TRUE(paper);
    QTest::keyClick(paper, Qt::Key_Up); // 80 mm roll -> 58 mm roll
    EXPECT_EQ(w->document().page.width, 58);
    EXPECT_TRUE(w->document().page.roll);

    w->findChild<QAction*>(QStringLiteral("actionBandReportTitle"))->trigger();
    w->findChild<QAction*>(QStringLiteral("actionBandMasterData"))->trigger();
    ASSERT_EQ(w->document().bands.size(), 2u);
    // A new master band is expected bound to rows, the only dataset the engine has.
    EXPECT_EQ(w->document().bands[1].dataset, QStringLiteral("rows"));

    // a memo bound to a field, dropped from the data tree onto the rows band
    dropTreeItem(*w, QStringLiteral("name"), w->bandOrigin(1) + QPointF(0.2, 0.2));
    ASSERT_EQ(w->document().bands[1].objects.size(), 1u);
    EXPECT_EQ(w->document().bands[1].objects[0].text, QStringLiteral("[rows.name]"));

    // a memo in the title, its text typed with a syntax check on the way
    clickTool(*w, "toolMemo");
    // The click at (1.2, 0.9) inside the title is expected to place the memo at (1, 1).
    click(*w, w->bandOrigin(0) + QPointF(1.2, 0.9));
    ASSERT_EQ(w->selection().size(), 1);
    const QString title = w->selection().front();
    EXPECT_EQ(object(*w, title)->x, 1);
    EXPECT_EQ(object(*w, title)->y, 1);
    QPlainTextEdit* text = w->findChild<QPlainTextEdit*>(QStringLiteral("objectText"));
    auto* syntax = w->findChild<QLabel*>(QStringLiteral("syntaxCheck"));
    text->setFocus();
    // The keys arrive one by one, and from the opening bracket on the text no longer parses. The
    // object therefore keeps the last text that did: "Order ", typed before the bracket.
    QTest::keyClicks(text, QStringLiteral("Order [_dh"));
    EXPECT_FALSE(syntax->text().contains(QStringLiteral("OK")));
    // not applied while it does not parse
    EXPECT_EQ(object(*w, title)->text, QStringLiteral("Order "));
    // The closing bracket makes the expression parse, and the whole text is then applied.
    QTest::keyClick(text, Qt::Key_BracketRight);
    EXPECT_TRUE(syntax->text().contains(QStringLiteral("OK")));
    EXPECT_EQ(object(*w, title)->text, QStringLiteral("Order [_dh]"));

    // a QR code of the order number below it
    w->pageView()->setFocus();
    clickTool(*w, "toolQr");
    click(*w, w->bandOrigin(0) + QPointF(10, 7));
    const QString qr = w->selection().front();
    EXPECT_EQ(object(*w, qr)->symbology, Symbology::QrCode);
    // setObjectText reports whether the text was taken: a closed expression is taken, an unclosed
    // bracket is refused.
    EXPECT_TRUE(w->setObjectText(qr, QStringLiteral("[_dh]")));
    EXPECT_FALSE(w->setObjectText(qr, QStringLiteral("[_dh")));

    const QString path = dir.filePath(QStringLiteral("receipt.rmf"));
    ASSERT_TRUE(w->saveAs(path));
    // A successful save leaves the window unmodified.
    EXPECT_FALSE(w->isModified());
    const QByteArray saved = w->document().toXml();

    // A second window that reads the saved file must give the same XML byte for byte.
    auto again = open();
    ASSERT_TRUE(again->openWithoutAsking(path));
    EXPECT_EQ(again->document().toXml(), saved);

    // The PDF text must show the order number filled in and both rows. The one prepared page is
    // the 58 mm roll width chosen at the start, within 0.01.
    const QString printed = pdfText(path);
    EXPECT_TRUE(printed.contains(QStringLiteral("Order A1001"))) << printed.toStdString();
    EXPECT_TRUE(printed.contains(QStringLiteral("GreenTea"))) << printed.toStdString();
    EXPECT_TRUE(printed.contains(QStringLiteral("Espresso"))) << printed.toStdString();
    EXPECT_EQ(engine.pages().size(), 1u);
    EXPECT_NEAR(engine.pages()[0].size.width(), 58, 0.01);
}

// Each edit made with the mouse or keys undoes to the template before it and redoes to the one
// after it.
TEST_F(DesignerTest, EveryEditUndoesAndRedoes)
{
    // A title band 20 high with memos A at (2, 2) and B at (30, 10), and an empty master band over
    // rows. Each edit below starts from this state because the one before it was undone.
    const QString path = writeTemplate(
        QStringLiteral("start.rmf"),
        reporttest::reportXml(
            QStringLiteral("<page width=\"80\" roll=\"true\"/>"),
            QStringLiteral("<band type=\"ReportTitle\" name=\"Title\" height=\"20\">"
                           "<memo name=\"A\" x=\"2\" y=\"2\" width=\"20\" height=\"5\">a</memo>"
                           "<memo name=\"B\" x=\"30\" y=\"10\" width=\"20\" height=\"5\">b</memo>"
                           "</band><band type=\"MasterData\" dataset=\"rows\" height=\"5\"/>")));
    auto w = open();
    ASSERT_TRUE(w->openWithoutAsking(path));

    struct Edit {
        const char* what;
        std::function<void(DesignerWindow&)> apply;
    };
    const Edit edits[] = {
        {"arrow key move",
         [](DesignerWindow& d) {
             click(d, centreOf(d, 0, QStringLiteral("A")));
             key(d, Qt::Key_Right);
         }},
        {"shift+arrow resize",
         [](DesignerWindow& d) {
             click(d, centreOf(d, 0, QStringLiteral("A")));
             key(d, Qt::Key_Down, Qt::ShiftModifier);
         }},
        {"mouse move with snapping",
         [](DesignerWindow& d) {
             const QPointF c = centreOf(d, 0, QStringLiteral("B"));
             drag(d, c, c + QPointF(-4.2, 3.1));
         }},
        {"mouse move into another band",
         [](DesignerWindow& d) {
             const QPointF c = centreOf(d, 0, QStringLiteral("B"));
             drag(d, c, QPointF(c.x(), d.bandOrigin(1).y() + 2.6));
         }},
        {"resize by the corner",
         [](DesignerWindow& d) {
             const ReportObject* a = object(d, QStringLiteral("A"));
             const QPointF corner = d.bandOrigin(0) + QPointF(a->x + a->width, a->y + a->height);
             click(d, centreOf(d, 0, QStringLiteral("A")));
             drag(d, corner, corner + QPointF(5, 2));
         }},
        {"band height by its edge",
         [](DesignerWindow& d) {
             const QPointF edge = d.bandOrigin(0) + QPointF(60, 20);
             drag(d, edge, edge + QPointF(0, 6));
         }},
        {"delete key",
         [](DesignerWindow& d) {
             click(d, centreOf(d, 0, QStringLiteral("A")));
             key(d, Qt::Key_Delete);
         }},
        {"copy and paste",
         [](DesignerWindow& d) {
             click(d, centreOf(d, 0, QStringLiteral("A")));
             key(d, Qt::Key_C, Qt::ControlModifier);
             key(d, Qt::Key_V, Qt::ControlModifier);
         }},
        {"align two objects",
         [](DesignerWindow& d) {
             click(d, centreOf(d, 0, QStringLiteral("A")));
             click(d, centreOf(d, 0, QStringLiteral("B")), Qt::ControlModifier);
             ASSERT_EQ(d.selection().size(), 2);
             d.findChild<QAction*>(QStringLiteral("actionAlign%1").arg(int(Qt::AlignLeft)))
                 ->trigger();
         }},
        {"bold in the property panel",
         [](DesignerWindow& d) {
             click(d, centreOf(d, 0, QStringLiteral("A")));
             auto* bold = d.findChild<QCheckBox*>(QStringLiteral("objectBold"));
             // on the box itself: the rest of the row is not the button's
             QTest::mouseClick(bold, Qt::LeftButton, Qt::NoModifier, QPoint(6, bold->height() / 2));
         }},
        {"typing a text",
         [](DesignerWindow& d) {
             click(d, centreOf(d, 0, QStringLiteral("A")));
             auto* text = d.findChild<QPlainTextEdit*>(QStringLiteral("objectText"));
             text->setFocus();
             QTest::keyClicks(text, QStringLiteral("[LINE#]"));
         }},
        {"adding a band",
         [](DesignerWindow& d) {
             d.findChild<QAction*>(QStringLiteral("actionBandReportSummary"))->trigger();
         }},
    };
    // For each edit the XML must change, and then Ctrl+Z, Ctrl+Y and Ctrl+Z must give before,
    // after and before again.
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.what);
        const std::string before = xmlOf(*w);
        e.apply(*w);
        const std::string after = xmlOf(*w);
        ASSERT_NE(after, before);
        // Focus goes back to the page view because some edits leave it in a panel editor, where
        // Ctrl+Z would reach that editor's own undo instead.
        w->pageView()->setFocus();
        key(*w, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(xmlOf(*w), before);
        key(*w, Qt::Key_Y, Qt::ControlModifier);
        EXPECT_EQ(xmlOf(*w), after);
        key(*w, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(xmlOf(*w), before);
    }
    // Every edit was undone, so the window is back at the opened file's state and counts as
    // unmodified.
    EXPECT_FALSE(w->isModified());

    // What the mouse did lands on the grid.
    const QPointF c = centreOf(*w, 0, QStringLiteral("B"));
    // B's centre moves by (-4.2, 3.1), taking its corner from x 30, y 10 to 25.8, 13.1. The test
    // expects it to land at 26 and 13.
    drag(*w, c, c + QPointF(-4.2, 3.1));
    EXPECT_EQ(object(*w, QStringLiteral("B"))->x, 26);
    EXPECT_EQ(object(*w, QStringLiteral("B"))->y, 13);
    EXPECT_TRUE(w->isModified());

    // A rectangle dragged from an empty place selects what it touches.
    drag(*w, w->bandOrigin(0) + QPointF(70, 1), w->bandOrigin(0) + QPointF(1, 16));
    EXPECT_EQ(w->selection(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
}

TEST_F(DesignerTest, KeepsWhatItDoesNotKnowOfAHandWrittenTemplate)
{
    const QString path = dir.filePath(QStringLiteral("hand.rmf"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file holds parts the designer has no editor for: a report author, the page's cutter and
    // tray, keep-together, letter-spacing, a dash with a nested note, a whole chart element and a
    // script with an escaped less-than.
    f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<report version=\"1\" author=\"shop 7\">\n"
            "  <page width=\"80\" roll=\"true\" cutter=\"partial\"><tray no=\"2\"/></page>\n"
            "  <band type=\"ReportTitle\" name=\"T\" height=\"10\" keep-together=\"true\">\n"
            "    <memo name=\"Shop\" x=\"0\" y=\"0\" width=\"40\" height=\"5\" "
            "letter-spacing=\"0.5\">Shop</memo>\n"
            "    <line name=\"L\" x=\"0\" y=\"8\" width=\"40\" height=\"0\" dash=\"3,1\">"
            "<note>hand made</note></line>\n"
            "    <chart name=\"C\" kind=\"pie\"><series field=\"rows.price\"/></chart>\n"
            "  </band>\n"
            "  <script language=\"js\">var a = 1 &lt; 2;</script>\n"
            "</report>\n");
    f.close();
    auto w = open();
    ASSERT_TRUE(w->openWithoutAsking(path));
    click(*w, centreOf(*w, 0, QStringLiteral("Shop")));
    // Two arrow presses move Shop from x 0 to 2, one unit per press here.
    key(*w, Qt::Key_Right);
    key(*w, Qt::Key_Right);
    ASSERT_EQ(object(*w, QStringLiteral("Shop"))->x, 2);
    const QString out = dir.filePath(QStringLiteral("hand-saved.rmf"));
    ASSERT_TRUE(w->saveAs(out));
    QFile saved(out);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QString xml = QString::fromUtf8(saved.readAll());
    // Each unknown attribute and element must still be in the saved file, and the escaped text
    // must still be escaped.
    for (const char* kept :
         {"author=\"shop 7\"", "cutter=\"partial\"", "<tray no=\"2\"", "keep-together=\"true\"",
          "letter-spacing=\"0.5\"", "dash=\"3,1\"", "<note>hand made</note>",
          "<chart name=\"C\" kind=\"pie\">", "<series field=\"rows.price\"", "var a = 1 &lt; 2;"})
        EXPECT_TRUE(xml.contains(QLatin1String(kept))) << kept << "\n" << xml.toStdString();

    // Reading the saved file gives the same template, the move included.
    const ReportTemplate first = ReportTemplate::loadFile(path, UnknownElements::Keep);
    const ReportTemplate second = ReportTemplate::loadFile(out, UnknownElements::Keep);
    EXPECT_EQ(second.foreign, first.foreign);
    EXPECT_EQ(second.page.foreign, first.page.foreign);
    EXPECT_EQ(second.bands[0].foreign, first.bands[0].foreign);
    EXPECT_EQ(second.bands[0].objects[1].foreign, first.bands[0].objects[1].foreign);
    EXPECT_EQ(second.bands[0].objects[0].x, 2);
    EXPECT_EQ(second.toXml(), w->document().toXml());
    // Printing still refuses elements it does not know.
    EXPECT_THROW(ReportTemplate::loadFile(out), ReportError);
}

TEST_F(DesignerTest, TheHostsSaveServesSaveAndTheCloseQuestion)
{
    int saves = 0;
    int menus = 0;
    DesignerHooks hooks;
    const QString path = dir.filePath(QStringLiteral("hooked.rmf"));
    // The host's save hook counts its calls and saves to a fixed path through the surface. saves,
    // menus and path are captured by reference and outlive the window.
    hooks.save = [&](DesignerSurface& s) {
        ++saves;
        return s.saveAs(path);
    };
    hooks.addMenus = [&](DesignerSurface&, QMenuBar& bar) {
        ++menus;
        bar.addMenu(QStringLiteral("Market"));
    };
    hooks.showHelpMenu = false;
    auto w = open(hooks);
    // addMenus is expected to have run once while the window was built, and its menu to end the
    // menu bar.
    EXPECT_EQ(menus, 1);
    const auto menusShown = w->menuBar()->actions();
    EXPECT_EQ(menusShown.back()->text(), QStringLiteral("Market"));
    // With showHelpMenu false, any Help entry must be hidden.
    for (QAction* a : menusShown)
        EXPECT_TRUE(a->text() != QStringLiteral("&Help") || !a->isVisible());

    w->findChild<QAction*>(QStringLiteral("actionBandReportTitle"))->trigger();
    // Ctrl+S is expected to go through the hook, whose saveAs sets the file name and clears the
    // modified flag.
    key(*w, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(w->isModified());
    EXPECT_EQ(w->currentFileName(), path);

    // Cancel keeps the window and the changes; Save goes through the host.
    w->findChild<QAction*>(QStringLiteral("actionBandReportSummary"))->trigger();
    bool asked = false;
    answerNextQuestion(QMessageBox::Cancel, &asked);
    // close() returns false when the question is cancelled. The changes stay and the hook is not
    // called.
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(asked);
    EXPECT_TRUE(w->isModified());
    EXPECT_EQ(saves, 1);
    asked = false;
    answerNextQuestion(QMessageBox::Save, &asked);
    EXPECT_TRUE(w->close());
    EXPECT_TRUE(asked);
    EXPECT_EQ(saves, 2);
    // The file saved on close holds both bands, the title and the summary.
    EXPECT_EQ(ReportTemplate::loadFile(path).bands.size(), 2u);
}

TEST_F(DesignerTest, NewAsksAboutUnsavedChangesAndDiscardLosesThem)
{
    auto w = open();
    w->findChild<QAction*>(QStringLiteral("actionBandReportTitle"))->trigger();
    bool asked = false;
    answerNextQuestion(QMessageBox::Discard, &asked);
    // Ctrl+N with unsaved changes asks first. Discard drops the changes and leaves an untitled,
    // unmodified, empty template.
    key(*w, Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(asked);
    EXPECT_TRUE(w->document().bands.empty());
    EXPECT_FALSE(w->isModified());
    EXPECT_EQ(w->currentFileName(), UntitledName);
}

TEST_F(DesignerTest, PreviewLaysOutTheEditedReportWithTheBoundData)
{
    auto w = open();
    w->findChild<QAction*>(QStringLiteral("actionBandMasterData"))->trigger();
    // The only band is index 0, the master band, so the dropped price field prints once per row.
    dropTreeItem(*w, QStringLiteral("price"), w->bandOrigin(0) + QPointF(1, 1));
    QString shown;
    // The dialog is closed from inside its own event loop, which Ctrl+P starts. Its class name
    // shows which dialog opened.
    QTimer::singleShot(0, [&shown] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_TRUE(dialog);
        shown = QString::fromLatin1(dialog->metaObject()->className());
        dialog->close();
    });
    key(*w, Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(shown, QStringLiteral("QPrintPreviewDialog"));
    // The preview leaves its prepared pages in the engine: one page whose item texts are the two
    // prices in row order.
    ASSERT_EQ(engine.pages().size(), 1u);
    QStringList texts;
    for (const PreparedItem& item : engine.pages()[0].items)
        texts << item.text;
    EXPECT_EQ(texts, (QStringList{QStringLiteral("12.50"), QStringLiteral("9.00")}));
}

TEST_F(DesignerTest, TheDataTreeListsVariablesFieldsAndFunctionsWithHelp)
{
    // The function is registered before the window opens.
    engine.addFunction({QStringLiteral("MoneyCn"), QStringLiteral("posshell"), QStringLiteral("N"),
                        QStringLiteral("amount in Chinese capitals")});
    auto w = open();
    QTreeWidget* tree = w->dataTree();
    // A variable, LINE#, the dataset, one of its fields and IIF must each appear somewhere in the
    // tree.
    for (const char* label : {"_dh", "LINE#", "rows", "price", "IIF"})
        EXPECT_FALSE(
            tree->findItems(QLatin1String(label), Qt::MatchExactly | Qt::MatchRecursive).isEmpty())
            << label;
    // The registered function must appear once, labelled MoneyCn(number), with its description in
    // the tooltip.
    const auto fn =
        tree->findItems(QStringLiteral("MoneyCn(number)"), Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(fn.size(), 1);
    EXPECT_TRUE(fn.front()->toolTip(0).contains(QStringLiteral("Chinese capitals")));
}

} // namespace

namespace {

// The demo receipt opens with every object in place; the picture of the window is what
// docs/designer.png shows (written where POSSHELL_DESIGNER_SHOT says).
TEST_F(DesignerTest, OpensTheDemoReceiptAndPaintsIt)
{
    engine.variables().set(QStringLiteral("_shop"), QStringLiteral("Demo shop"));
    auto w = open();
    w->resize(1280, 820);
    ASSERT_TRUE(w->openWithoutAsking(
        QStringLiteral(POSSHELL_SOURCE_DIR "/demo/Report/demo/receipt80.rmf")));
    // Index 3 is the band of the demo file where the Total memo is expected.
    const int summary = 3;
    click(*w, centreOf(*w, summary, QStringLiteral("Total")));
    EXPECT_EQ(w->selection(), QStringList{QStringLiteral("Total")});
    EXPECT_EQ(w->findChild<QPlainTextEdit*>(QStringLiteral("objectText"))->toPlainText(),
              QStringLiteral("合计：[FormatFloat('0.00', _je)]"));
    w->setZoom(1.5);
    QCoreApplication::sendPostedEvents(); // the panel's pending layout
    const QImage shot = w->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    // The image is written only when POSSHELL_DESIGNER_SHOT names a file; otherwise the test only
    // checks that the grab gave an image.
    const QString to = qEnvironmentVariable("POSSHELL_DESIGNER_SHOT");
    if (!to.isEmpty()) {
        EXPECT_TRUE(shot.save(to));
    }
}

} // namespace

namespace {

constexpr double kPixelsPerMm = 10; // 254 dpi

// One object of the designer's page as the page view draws it, at kPixelsPerMm.
QImage designerShot(DesignerWindow& w, int band, const ReportObject& o)
{
    // Renders the object's scene rectangle into an image at 10 pixels per unit, so a 36 by 14 EAN
    // becomes 360 by 140 pixels.
    const QRectF source(w.bandOrigin(band) + QPointF(o.x, o.y), QSizeF(o.width, o.height));
    QImage image(qRound(o.width * kPixelsPerMm), qRound(o.height * kPixelsPerMm),
                 QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    w.pageView()->scene()->render(&p, QRectF(image.rect()), source, Qt::IgnoreAspectRatio);
    return image;
}

// Share of the pixels (a frame of 3 pixels left out: the designer outlines objects) whose grey
// levels are far apart.
double difference(const QImage& a, const QImage& b)
{
    // Images of different sizes count as wholly different.
    if (a.size() != b.size())
        return 1;
    const QImage ga = a.convertToFormat(QImage::Format_RGB32);
    const QImage gb = b.convertToFormat(QImage::Format_RGB32);
    int differ = 0, all = 0;
    // Only inner pixels count: for 360 by 140 that is 354 by 134, or 47436 pixels. A pixel differs
    // when its grey levels are more than 100 apart.
    for (int y = 3; y < a.height() - 3; ++y) {
        for (int x = 3; x < a.width() - 3; ++x) {
            ++all;
            if (std::abs(qGray(ga.pixel(x, y)) - qGray(gb.pixel(x, y))) > 100)
                ++differ;
        }
    }
    // An image 6 pixels or less in either direction has no inner pixels and counts as wholly
    // different.
    return all ? double(differ) / all : 1;
}

int redPixels(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            // Counts strong red with little green or blue, the red the tests expect on a
            // placeholder's reason.
            if (qRed(c) > 150 && qGreen(c) < 90 && qBlue(c) < 90)
                ++n;
        }
    }
    return n;
}

int darkPixels(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            n += qGray(image.pixel(x, y)) < 128;
    }
    return n;
}

// Restores the working folder a test changed.
struct CurrentFolder {
    QString saved = QDir::currentPath();
    // Restores the folder on scope exit, even when an ASSERT returns early, so the changed working
    // folder does not carry over into later tests.
    ~CurrentFolder() { QDir::setCurrent(saved); }
};

// Barcodes, QR codes and pictures look on the designer's page as they print: the engine's
// symbols and pictures, from the sample data when the text is an expression; a red reason on
// the placeholder when the data cannot be encoded.
TEST_F(DesignerTest, DrawsBarcodesQrCodesAndPicturesAsTheyPrint)
{
    // a picture in halves, black and white, and the same picture by a relative path
    QImage logo(8, 4, QImage::Format_RGB32);
    logo.fill(Qt::white);
    // The left half of the 8 by 4 picture is black and the right half white.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            logo.setPixel(x, y, qRgb(0, 0, 0));
    const QString logoPath = dir.filePath(QStringLiteral("logo.png"));
    ASSERT_TRUE(logo.save(logoPath));
    // Makes LogoHere's relative source resolve to the same file that Logo names by its absolute
    // path.
    CurrentFolder folder;
    ASSERT_TRUE(QDir::setCurrent(dir.path()));

    const QString path = writeTemplate(
        QStringLiteral("codes.rmf"),
        reporttest::reportXml(
            QStringLiteral("<page width=\"80\" roll=\"true\"/>"),
            QStringLiteral(
                "<band type=\"ReportTitle\" name=\"Codes\" height=\"80\">"
                "<barcode name=\"Ean\" x=\"2\" y=\"2\" width=\"36\" height=\"14\" type=\"ean13\">"
                "690123456789</barcode>"
                "<barcode name=\"Qr\" x=\"42\" y=\"2\" width=\"20\" height=\"20\" type=\"qr\">"
                "[_dh]</barcode>"
                "<barcode name=\"Code\" x=\"2\" y=\"24\" width=\"36\" height=\"10\" "
                "type=\"code128\">[_dh]-[rows.name]</barcode>"
                "<picture name=\"Logo\" x=\"42\" y=\"24\" width=\"20\" height=\"10\" "
                "source=\"%1\"/>"
                "<picture name=\"LogoHere\" x=\"42\" y=\"36\" width=\"20\" height=\"10\" "
                "source=\"logo.png\"/>"
                "<barcode name=\"Sample\" x=\"2\" y=\"50\" width=\"36\" height=\"14\" "
                "type=\"ean13\">[_code]</barcode>"
                "<barcode name=\"Ean12\" x=\"42\" y=\"50\" width=\"36\" height=\"14\" "
                "type=\"ean13\">123456789012</barcode>"
                "</band>")
                .arg(logoPath)));
    auto w = open();
    ASSERT_TRUE(w->openWithoutAsking(path));
    w->findChild<QAction*>(QStringLiteral("actionSnap"))->setChecked(false); // no grid lines

    // The printed page with the same data: the QR code and the Code 128 read the order number
    // and the first row.
    engine.loadFromFile(path);
    // the sample EAN-13 has no data when printing; it is compared with its constant twin
    for (Band& b : engine.report().bands)
        std::erase_if(b.objects, [](const ReportObject& o) { return o.name == "Sample"; });
    engine.prepare();
    // At 254 dpi one millimetre is 10 pixels, the scale designerShot uses, so the printed and
    // drawn crops of an object have the same size.
    const QImage page = engine.renderImage(0, kPixelsPerMm * 25.4);
    // The crop uses the object's own x and y, so it relies on the Codes band starting at the
    // page's top-left corner.
    auto printed = [&](const ReportObject& o) {
        return page.copy(QRectF(o.x * kPixelsPerMm, o.y * kPixelsPerMm, o.width * kPixelsPerMm,
                                o.height * kPixelsPerMm)
                             .toRect());
    };
    for (const char* name : {"Ean", "Qr", "Code", "Logo", "LogoHere", "Ean12"}) {
        SCOPED_TRACE(name);
        const ReportObject* o = object(*w, QLatin1String(name));
        ASSERT_TRUE(o);
        const QImage shown = designerShot(*w, 0, *o);
        // More than a fifth of the drawing must be dark, so a blank drawing fails. It must also
        // match the print on at least 99 % of inner pixels and show no red.
        EXPECT_GT(darkPixels(shown), shown.width() * shown.height() / 5);
        EXPECT_LT(difference(shown, printed(*o)), 0.01);
        EXPECT_EQ(redPixels(shown), 0);
    }
    // Sample's text is an expression with no data, and the test expects its drawing to look like
    // Ean12's fixed number.
    const QImage sample = designerShot(*w, 0, *object(*w, QStringLiteral("Sample")));
    EXPECT_LT(difference(sample, designerShot(*w, 0, *object(*w, QStringLiteral("Ean12")))), 0.01);

    // An EAN-13 that cannot be encoded: the placeholder with the encoder's reason in red.
    const QImage good = designerShot(*w, 0, *object(*w, QStringLiteral("Ean")));
    // Five digits cannot be an EAN-13. The text is still taken, and the drawing becomes the
    // placeholder with red text.
    ASSERT_TRUE(w->setObjectText(QStringLiteral("Ean"), QStringLiteral("12345")));
    const QImage bad = designerShot(*w, 0, *object(*w, QStringLiteral("Ean")));
    EXPECT_GT(redPixels(bad), 20);
    EXPECT_GT(difference(bad, good), 0.2);
    QString reason;
    // The reason is also set as the tooltip of a scene item. The loop keeps the last item that has
    // a tooltip.
    for (QGraphicsItem* item : w->pageView()->scene()->items()) {
        if (!item->toolTip().isEmpty())
            reason = item->toolTip();
    }
    EXPECT_TRUE(reason.contains(QStringLiteral("EAN-13"))) << reason.toStdString();
    // Ctrl+Z brings back the number, and the drawing matches the good one again.
    key(*w, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(object(*w, QStringLiteral("Ean"))->text, QStringLiteral("690123456789"));
    EXPECT_LT(difference(designerShot(*w, 0, *object(*w, QStringLiteral("Ean"))), good), 0.01);
}

// A picture chosen with the button in the property panel is typed into the object's text: one
// undoable edit, drawn at once.
TEST_F(DesignerTest, ChoosesAPictureFromAFile)
{
    // An all-black 6 by 3 picture, twice as wide as it is tall.
    QImage logo(6, 3, QImage::Format_RGB32);
    logo.fill(Qt::black);
    const QString logoPath = dir.filePath(QStringLiteral("chosen.png"));
    ASSERT_TRUE(logo.save(logoPath));
    const QString path = writeTemplate(
        QStringLiteral("picture.rmf"),
        reporttest::reportXml(
            QStringLiteral("<page width=\"80\" roll=\"true\"/>"),
            QStringLiteral("<band type=\"ReportTitle\" height=\"20\">"
                           "<picture name=\"Pic\" x=\"2\" y=\"2\" width=\"30\" height=\"10\" "
                           "source=\"missing.png\"/></band>")));
    auto w = open();
    ASSERT_TRUE(w->openWithoutAsking(path));
    // missing.png does not exist, so the designer draws a placeholder with red in it.
    const QImage before = designerShot(*w, 0, *object(*w, QStringLiteral("Pic")));
    EXPECT_GT(redPixels(before), 0); // no picture there

    click(*w, centreOf(*w, 0, QStringLiteral("Pic")));
    auto* choose = w->findChild<QPushButton*>(QStringLiteral("choosePicture"));
    ASSERT_TRUE(choose);
    EXPECT_TRUE(choose->isVisibleTo(w.get()));
    bool asked = false;
    // The file dialog is answered from inside its own event loop, which the button click below
    // starts.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        asked = true;
        dialog->selectFile(logoPath);
        static_cast<QDialog*>(dialog)->accept(); // the file dialog's own accept checks the file
    });
    QTest::mouseClick(choose, Qt::LeftButton);
    EXPECT_TRUE(asked);
    // The chosen path goes into the object's text as it is.
    EXPECT_EQ(object(*w, QStringLiteral("Pic"))->text, logoPath);
    // The 30 by 10 object is 300 by 100 pixels. The 2:1 picture fitted to that height is 200 wide
    // and centred from x 50 to 250, so x 150 is black and x 20 is white.
    const QImage after = designerShot(*w, 0, *object(*w, QStringLiteral("Pic")));
    EXPECT_EQ(redPixels(after), 0);
    // black, at the picture's aspect: the middle two thirds of the width
    EXPECT_EQ(qGray(after.pixel(after.width() / 2, after.height() / 2)), 0);
    EXPECT_EQ(qGray(after.pixel(20, after.height() / 2)), 255);

    // One undo restores missing.png and returns the window to its unmodified state.
    w->findChild<QAction*>(QStringLiteral("actionUndo"))->trigger();
    EXPECT_EQ(object(*w, QStringLiteral("Pic"))->text, QStringLiteral("missing.png"));
    EXPECT_FALSE(w->isModified());
}

} // namespace
