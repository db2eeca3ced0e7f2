/*
 * Implements the designer's edit commands on the template held in doc_. Each command works on a
 * local copy of doc_ and changes it. It sets selection_ (object names) and selectedBand_ (a band
 * index, -1 for none) to what the result should show, then hands the copy with an undo label to
 * applyEdit, so changes reach doc_ only through the undo stack. Objects are found by name with
 * objectNamed across all bands, which is why new and pasted objects get their names from
 * uniqueName. The preview renders doc_ with the engine's sample data switched on only while it
 * runs.
 */
#include "report/designer/designer_window.h"

#include "report/designer/band_item.h"
#include "report/designer/designer_texts.h"
#include "report/designer/page_layout.h"
#include "report/designer/page_scene.h"
#include "report/designer/page_view.h"
#include "report/engine.h"

#include <QAction>
#include <QActionGroup>
#include <QMessageBox>

#include <algorithm>

// The designer's edit commands: bands, objects placed, moved, resized, deleted, copied and
// aligned, and the preview.
namespace posshell::report::designer {

QString DesignerWindow::uniqueName(const QString& base) const
{
    // Checks against the template shown now; paste calls the static overload with its working copy
    // so that names taken earlier in the same paste count as used.
    return uniqueName(doc_, base);
}

QString DesignerWindow::uniqueName(const ReportTemplate& doc, const QString& base)
{
    // Counts up from 1 and returns the first base plus number not in use, e.g. base "Memo" with
    // Memo1 and Memo2 taken gives Memo3; a number is always appended, so the bare base is never
    // returned.
    for (int i = 1;; ++i) {
        QString n = base + QString::number(i);
        if (!objectNamed(doc, n))
            return n;
    }
}

void DesignerWindow::addBand(BandType type)
{
    ReportTemplate t = doc_;
    Band b;
    b.type = type;
    // Master data bands start 5 mm high, every other band 10 mm.
    b.height = type == BandType::MasterData ? 5 : 10;
    if (type == BandType::MasterData) {
        // A master data band is bound to the alias of the engine's first visible dataset; with
        // none visible it falls back to "data".
        for (const UserDataset* d : engine_.datasets()) {
            if (d->visible) {
                b.dataset = d->aliasName;
                break;
            }
        }
        if (b.dataset.isEmpty())
            b.dataset = QStringLiteral("data");
    }
    // Skips every band whose rank is not above the new one's, so bands stay ordered by rank and
    // the new band goes last among its own rank, e.g. ranks 0, 1, 1, 3 and a new rank-1 band give
    // index 3.
    auto at = t.bands.begin();
    while (at != t.bands.end() && bandRank(at->type) <= bandRank(type))
        ++at;
    const int index = static_cast<int>(at - t.bands.begin());
    t.bands.insert(at, b);
    // The new band becomes the selection; its index is known before the edit, so it can be set
    // here ahead of applyEdit.
    selection_.clear();
    selectedBand_ = index;
    applyEdit(t, Designer::tr("Add band"));
}

void DesignerWindow::setInsertTool(std::optional<ObjectKind> kind, bool qr)
{
    insertKind_ = kind;
    insertQr_ = qr;
    if (tools_) {
        for (QAction* a : tools_->actions()) {
            const QVariant v = a->data();
            // Tool actions carry the ObjectKind number as data, plus 10 for the QR variant, and -1
            // for Select; the matching action is checked so the toolbar follows tool changes made
            // in code, such as the reset after a placement.
            const bool mine =
                kind ? v.toInt() == static_cast<int>(*kind) + (qr ? 10 : 0) : v.toInt() == -1;
            if (mine)
                a->setChecked(true);
        }
    }
    view_->viewport()->setCursor(kind ? Qt::CrossCursor : Qt::ArrowCursor);
}

ReportObject DesignerWindow::newObject() const
{
    ReportObject o;
    // Valid only while an insert tool is set; placeObject checks insertKind_ before calling this.
    o.kind = *insertKind_;
    switch (o.kind) {
    case ObjectKind::Memo:
        o.name = uniqueName(QStringLiteral("Memo"));
        o.width = 30;
        o.height = 5;
        break;
    case ObjectKind::Line:
        o.name = uniqueName(QStringLiteral("Line"));
        o.width = 30;
        o.height = 0;
        break;
    case ObjectKind::Rectangle:
        o.name = uniqueName(QStringLiteral("Rect"));
        o.width = 20;
        o.height = 10;
        break;
    case ObjectKind::Picture:
        o.name = uniqueName(QStringLiteral("Picture"));
        o.width = o.height = 20;
        break;
    case ObjectKind::Barcode:
        o.symbology = insertQr_ ? Symbology::QrCode : Symbology::Code128;
        o.showText = !insertQr_;
        o.name = uniqueName(insertQr_ ? QStringLiteral("QrCode") : QStringLiteral("Barcode"));
        o.width = insertQr_ ? 20 : 40;
        o.height = insertQr_ ? 20 : 10;
        // Barcodes start with the text "0" rather than an empty text.
        o.text = QStringLiteral("0");
        break;
    }
    return o;
}

bool DesignerWindow::placeObject(const QPointF& pagePoint)
{
    // Without an active insert tool, or when the point hits no band, nothing changes and false is
    // returned.
    if (!insertKind_)
        return false;
    BandItem* band = scene_->bandAt(pagePoint);
    if (!band)
        return false;
    ReportTemplate t = doc_;
    // Band items sit at scene (page) coordinates, so subtracting the band's position gives the
    // point within the band.
    const QPointF local = pagePoint - band->scenePos();
    ReportObject o = newObject();
    o.x = snap(local.x());
    o.y = snap(std::max(0.0, local.y()));
    const double room = t.bands[band->index()].height;
    // Except for lines, a band too short for the new object grows to its bottom edge, e.g. a 10 mm
    // band and a 5 mm memo placed at y 8 give a band height of 13.
    if (o.kind != ObjectKind::Line && o.y + o.height > room)
        t.bands[band->index()].height = o.y + o.height; // the band grows to hold it
    t.bands[band->index()].objects.push_back(o);
    selection_ = {o.name};
    selectedBand_ = -1;
    // Placing returns to the Select tool, so each choice of an insert tool places one object.
    setInsertTool(std::nullopt);
    applyEdit(t, Designer::tr("Insert"));
    return true;
}

bool DesignerWindow::dropMemo(const QPointF& pagePoint, const QString& text)
{
    BandItem* band = scene_->bandAt(pagePoint);
    // Text whose expressions do not parse is refused; checkText returns the error message, or an
    // empty string when the text parses.
    if (!band || !checkText(text).isEmpty())
        return false;
    ReportTemplate t = doc_;
    const QPointF local = pagePoint - band->scenePos();
    ReportObject o;
    o.kind = ObjectKind::Memo;
    o.name = uniqueName(QStringLiteral("Memo"));
    o.x = snap(std::max(0.0, local.x()));
    o.y = snap(std::max(0.0, local.y()));
    o.width = 30;
    o.height = 5;
    o.text = text;
    Band& b = t.bands[band->index()];
    if (o.y + o.height > b.height)
        b.height = o.y + o.height;
    b.objects.push_back(o);
    selection_ = {o.name};
    selectedBand_ = -1;
    applyEdit(t, Designer::tr("Insert field"));
    return true;
}

void DesignerWindow::moveSelection(double dx, double dy)
{
    ReportTemplate t = doc_;
    bool any = false;
    // Names no longer found are skipped, and the edit is pushed only when at least one object
    // moved, so an empty selection leaves no empty undo step.
    for (const QString& n : selection_) {
        if (ReportObject* o = objectNamed(t, n)) {
            o->x = snap(o->x + dx);
            o->y = snap(o->y + dy);
            any = true;
        }
    }
    if (any)
        applyEdit(t, Designer::tr("Move"));
}

void DesignerWindow::resizeSelection(double dw, double dh)
{
    ReportTemplate t = doc_;
    bool any = false;
    for (const QString& n : selection_) {
        if (ReportObject* o = objectNamed(t, n)) {
            // Lines may shrink to 0 in either direction; other kinds stop at kMinSize. The minimum
            // is applied after snapping, so it holds even on a grid.
            const double min = o->kind == ObjectKind::Line ? 0 : kMinSize;
            o->width = std::max(min, snap(o->width + dw));
            o->height = std::max(min, snap(o->height + dh));
            any = true;
        }
    }
    if (any)
        applyEdit(t, Designer::tr("Resize"));
}

void DesignerWindow::deleteSelection()
{
    ReportTemplate t = doc_;
    // Selected objects take precedence; the selected band is deleted only when no object is
    // selected, and it goes with all its objects.
    if (!selection_.isEmpty()) {
        for (Band& b : t.bands) {
            std::erase_if(b.objects,
                          [&](const ReportObject& o) { return selection_.contains(o.name); });
        }
        selection_.clear();
        applyEdit(t, Designer::tr("Delete"));
    } else if (selectedBand_ >= 0 && selectedBand_ < static_cast<int>(t.bands.size())) {
        t.bands.erase(t.bands.begin() + selectedBand_);
        selectedBand_ = -1;
        applyEdit(t, Designer::tr("Delete band"));
    }
}

void DesignerWindow::copySelection()
{
    // The window's own clipboard_ is replaced on each copy; an empty selection leaves it empty.
    clipboard_.clear();
    for (const QString& n : selection_) {
        if (const ReportObject* o = objectNamed(doc_, n))
            clipboard_.push_back(*o);
    }
}

void DesignerWindow::paste()
{
    if (clipboard_.empty() || doc_.bands.empty())
        return;
    ReportTemplate t = doc_;
    // Target band: that of the first selected object (objectNamed reports the band through its
    // third argument), else the selected band, else the first band.
    int band = selectedBand_;
    if (!selection_.isEmpty())
        objectNamed(t, selection_.front(), &band);
    if (band < 0)
        band = 0;
    QStringList pasted;
    for (ReportObject o : clipboard_) {
        QString base = o.name;
        // Trailing digits are stripped so a copy of Memo3 is named from "Memo" (e.g. Memo4, not
        // Memo31); a name made only of digits falls back to "Object".
        while (!base.isEmpty() && base.back().isDigit())
            base.chop(1);
        o.name = uniqueName(t, base.isEmpty() ? QStringLiteral("Object") : base);
        // Pasted objects are shifted 2 mm right and down from where they were copied.
        o.x += 2;
        o.y += 2;
        t.bands[band].objects.push_back(o);
        pasted << o.name;
    }
    selection_ = pasted;
    selectedBand_ = -1;
    applyEdit(t, Designer::tr("Paste"));
}

void DesignerWindow::alignSelection(Qt::Alignment edge)
{
    // Needs the anchor, which is the first name in the selection, and at least one other object.
    if (selection_.size() < 2)
        return;
    ReportTemplate t = doc_;
    const ReportObject* first = objectNamed(t, selection_.front());
    if (!first)
        return;
    const ReportObject anchor = *first;
    for (const QString& n : selection_.mid(1)) {
        ReportObject* o = objectNamed(t, n);
        if (!o)
            continue;
        if (edge & Qt::AlignLeft)
            o->x = anchor.x;
        // Right edges: anchor at x 10 and 40 wide, an object 15 wide gets x 10 + 40 - 15 = 35.
        if (edge & Qt::AlignRight)
            o->x = anchor.x + anchor.width - o->width;
        if (edge & Qt::AlignHCenter)
            o->x = anchor.x + (anchor.width - o->width) / 2;
        if (edge & Qt::AlignTop)
            o->y = anchor.y;
        if (edge & Qt::AlignBottom)
            o->y = anchor.y + anchor.height - o->height;
        if (edge & Qt::AlignVCenter)
            o->y = anchor.y + (anchor.height - o->height) / 2;
    }
    applyEdit(t, Designer::tr("Align"));
}

void DesignerWindow::showPreview()
{
    // What the data lacks is filled with the samples the page view draws with.
    struct SampleData {
        ReportEngine& engine;
        ~SampleData() { engine.setSampleData(false); }
    } sampled{engine_};
    engine_.setSampleData(true);
    try {
        // The engine's template is replaced by the edited one, so the preview shows unsaved
        // changes too.
        engine_.setTemplate(doc_);
        engine_.showPreview(
            Designer::tr("Preview - %1").arg(windowTitle().remove(QStringLiteral("[*]"))));
    } catch (const ReportError& e) {
        QMessageBox::warning(this, Designer::tr("Preview"), e.text());
    }
}

} // namespace posshell::report::designer
