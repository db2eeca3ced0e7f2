// The designer's preview with data that lacks some of what the template uses, the zoom it opens
// at, and a toolbar whose buttons keep their places.
#include "report/designer/designer_window.h"

#include "report/engine.h"
#include "report/report_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGraphicsView>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <cmath>

using namespace posshell::report;
using namespace posshell::report::designer;

namespace {

class DesignerPreview : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
        rows.rows = {{{QStringLiteral("name"), QStringLiteral("Tea")},
                      {QStringLiteral("price"), QStringLiteral("12.5")}}};
        rows.dataset.onGetFieldsList = [] {
            return QStringList{QStringLiteral("name"), QStringLiteral("price")};
        };
        engine.addDataset(&rows.dataset);
        engine.variables().set(QStringLiteral("_shop"), QStringLiteral("Demo shop"));
    }

    QString writeTemplate(const QString& page, const QString& bands)
    {
        const QString path = dir.filePath(QStringLiteral("t.rmf"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reporttest::reportXml(page, bands));
        return path;
    }
    std::unique_ptr<DesignerWindow> open(const QString& path)
    {
        auto w = std::make_unique<DesignerWindow>(engine, DesignerHooks{});
        EXPECT_TRUE(w->openWithoutAsking(path));
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        return w;
    }
    // Runs the preview; the name of the window it showed (closed at once).
    static QString preview(DesignerWindow& w)
    {
        QString shown;
        QTimer::singleShot(0, [&shown] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog)
                return;
            shown = QString::fromLatin1(dialog->metaObject()->className());
            if (auto* box = qobject_cast<QMessageBox*>(dialog))
                shown += QStringLiteral(": ") + box->text();
            dialog->close();
        });
        w.showPreview();
        return shown;
    }

    QTemporaryDir dir;
    reporttest::RowsDataset rows{QStringLiteral("rows")};
    ReportEngine engine;
};

const QString kRoll = QStringLiteral("<page width=\"80\" roll=\"true\" margin-left=\"2\" "
                                     "margin-right=\"2\"/>");

// The walk-through's receipt with data that has a shop and rows but no total, no order number, no
// field qty and no payments: what is missing reads as the sample number, codes without data
// show what the designer draws, and a band over missing data prints once. Printing is unchanged.
TEST_F(DesignerPreview, WhatTheDataLacksIsFilledWithTheDesignersSamples)
{
    const QString path = writeTemplate(
        kRoll,
        QStringLiteral(
            "<band type=\"ReportTitle\" name=\"Title\" height=\"10\">"
            "<memo name=\"Shop\" width=\"76\" height=\"5\">[_shop]</memo></band>"
            "<band type=\"MasterData\" name=\"Rows\" dataset=\"rows\" height=\"5\">"
            "<memo name=\"Amount\" width=\"30\" height=\"5\">"
            "[FormatFloat('0.00', rows.qty * rows.price)]</memo></band>"
            "<band type=\"MasterData\" name=\"Pay\" dataset=\"payments\" height=\"5\">"
            "<memo name=\"Paid\" width=\"30\" height=\"5\">[payments.amount]</memo></band>"
            "<band type=\"ReportSummary\" name=\"Sum\" height=\"50\">"
            "<memo name=\"Total\" width=\"76\" height=\"5\">[FormatFloat('0.00', _je)]</memo>"
            "<barcode name=\"Qr\" y=\"6\" width=\"20\" height=\"20\" type=\"qr\">[_url]</barcode>"
            "<barcode name=\"Ean\" y=\"28\" width=\"40\" height=\"15\" type=\"ean13\">[_code]"
            "</barcode></band>"));
    auto w = open(path);
    EXPECT_EQ(preview(*w), QStringLiteral("QPrintPreviewDialog"));
    ASSERT_EQ(engine.pages().size(), 1u);
    QStringList texts;
    int codes = 0;
    for (const PreparedItem& item : engine.pages()[0].items) {
        if (item.kind == PreparedItem::Kind::Barcode)
            ++codes;
        else if (!item.text.isEmpty())
            texts << item.text;
    }
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Demo shop"), QStringLiteral("0.00"),
                                  QStringLiteral("0"), QStringLiteral("0.00")}));
    EXPECT_EQ(codes, 2);
    EXPECT_FALSE(engine.sampleData());

    // The print path still refuses what it cannot print.
    engine.setTemplate(w->document());
    EXPECT_THROW(engine.prepare(), ReportError);
}

// The designer opens at a zoom at which the page fits the view: an 80 mm roll's width, an A4
// page whole; never above 200 %.
TEST_F(DesignerPreview, OpensAtAZoomThatFits)
{
    const struct {
        const char* name;
        QString page;
    } cases[] = {
        {"80 mm roll", kRoll},
        {"A4", QStringLiteral("<page width=\"210\" height=\"297\"/>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = open(
            writeTemplate(c.page, QStringLiteral("<band type=\"ReportTitle\" height=\"200\"/>")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->zoom() == w->fittingZoom(); }))
            << w->zoom() << " " << w->fittingZoom();
        EXPECT_LE(w->zoom(), 2.0);
        const QRectF page =
            w->pageView()->mapFromScene(QRectF(0, 0, w->document().page.width, 1)).boundingRect();
        EXPECT_LE(page.width(), w->pageView()->viewport()->width());
        if (!w->document().page.roll) {
            const QRectF whole = w->pageView()
                                     ->mapFromScene(QRectF(0, 0, 1, w->document().page.height))
                                     .boundingRect();
            EXPECT_LE(whole.height(), w->pageView()->viewport()->height());
        }
        EXPECT_EQ(w->findChild<QComboBox*>(QStringLiteral("zoom"))->currentText(),
                  QStringLiteral("%1%").arg(std::lround(w->zoom() * 100)));
    }
}

// The toolbar's buttons stay where they are while the undo texts change with the edits.
TEST_F(DesignerPreview, ToolbarButtonsKeepTheirPlaces)
{
    auto w = open(writeTemplate(kRoll, QString()));
    auto* bar = w->findChild<QToolBar*>(QStringLiteral("mainToolBar"));
    ASSERT_TRUE(bar);
    auto places = [&] {
        std::vector<QRect> r;
        for (QAction* a : bar->actions()) {
            if (QWidget* button = bar->widgetForAction(a))
                r.push_back(button->geometry());
        }
        return r;
    };
    const auto before = places();
    w->addBand(BandType::ReportSummary);
    QApplication::processEvents();
    EXPECT_TRUE(w->findChild<QAction*>(QStringLiteral("toolUndo"))->isEnabled());
    EXPECT_EQ(places(), before);
    w->findChild<QAction*>(QStringLiteral("toolUndo"))->trigger();
    EXPECT_TRUE(w->document().bands.empty());
    EXPECT_EQ(places(), before);
}

} // namespace
