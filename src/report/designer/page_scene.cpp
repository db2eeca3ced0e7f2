/*
 * Builds the designer's page as graphics items from a template and turns mouse and key input into
 * edits of the window's document. rebuild clears the scene and creates a BandItem for each band,
 * with that band's ObjectItems placed under it, so every item pointer kept here goes stale at the
 * next rebuild. A selection change through the window rebuilds the items, which is why presses
 * look items up again after selecting. A press chooses a Drag mode, moves update the items live
 * with snapping, and the release commits one edit to a copy of the document through applyEdit.
 */
#include "report/designer/page_scene.h"

#include "report/designer/band_item.h"
#include "report/designer/designer_texts.h"
#include "report/designer/designer_window.h"
#include "report/designer/object_item.h"
#include "report/designer/page_layout.h"

#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QKeyEvent>

#include <algorithm>
#include <cmath>

namespace posshell::report::designer {

PageScene::PageScene(DesignerWindow* window)
    : QGraphicsScene(window), window_(window), looks_(window->engine())
{}

void PageScene::rebuild(const ReportTemplate& t)
{
    // clear() deletes every item, so the drag state and the pointers to the rubber rectangle,
    // objects and bands are reset along with it.
    drag_ = Drag::None;
    clear();
    rubber_ = nullptr;
    objects_.clear();
    bands_.clear();
    const double h = pageHeight(t);
    auto* page =
        addRect(QRectF(0, 0, t.page.width, h), QPen(QColor(150, 150, 150), 0), QBrush(Qt::white));
    // The page sits at z -2 and the margin frame at -1, so both stay under the bands and objects.
    page->setZValue(-2);
    const QRectF content(t.page.marginLeft, t.page.marginTop,
                         t.page.width - t.page.marginLeft - t.page.marginRight,
                         h - t.page.marginTop - t.page.marginBottom);
    auto* margins = addRect(content, QPen(QColor(200, 120, 120), 0, Qt::DotLine));
    margins->setZValue(-1);
    const auto tops = bandTops(t);
    // Resize handles stay 4 screen pixels wide at any zoom.
    const double handle = pixels(4);
    // lookOf is called for every object between start and finish, so any object not drawn in this
    // rebuild loses its cached look.
    looks_.start();
    for (size_t i = 0; i < t.bands.size(); ++i) {
        const Band& b = t.bands[i];
        auto* band =
            new BandItem(b, static_cast<int>(i), content.width(),
                         window_->selectedBand() == static_cast<int>(i), window_->gridStep());
        band->setPos(t.page.marginLeft, tops[i]);
        // Only band items are added to the scene directly; each object item is given its band item
        // and sits under it.
        addItem(band);
        bands_.push_back(band);
        for (const ReportObject& o : b.objects) {
            auto* item = new ObjectItem(o, looks_.lookOf(o), window_->selection().contains(o.name),
                                        handle, band);
            objects_.push_back(item);
        }
    }
    looks_.finish();
    // 10 mm of room is left around the page on every side.
    setSceneRect(QRectF(-10, -10, t.page.width + 20, h + 20));
}

double PageScene::pixels(double px) const
{
    // m11 is the view's horizontal scale in pixels per millimetre. Example: at scale 2, 4 pixels
    // are 2 mm. A scale that is not positive returns the pixel count unchanged.
    const double scale = window_->pageView()->transform().m11();
    return scale > 0 ? px / scale : px;
}

ObjectItem* PageScene::objectAt(const QPointF& p) const
{
    // items() lists the topmost item first, so the first match that is one of the object items
    // wins; band items and the page are skipped.
    for (QGraphicsItem* item : items(p)) {
        for (ObjectItem* o : objects_) {
            if (o == item)
                return o;
        }
    }
    return nullptr;
}

BandItem* PageScene::bandAt(const QPointF& p) const
{
    for (BandItem* b : bands_) {
        const QRectF r = b->mapRectToScene(b->rect());
        // Only the y range is tested, so a point left or right of a band, level with it, still
        // counts as that band.
        if (p.y() >= r.top() && p.y() <= r.bottom())
            return b;
    }
    return nullptr;
}

BandItem* PageScene::bandEdgeAt(const QPointF& p) const
{
    for (BandItem* b : bands_) {
        const QRectF r = b->mapRectToScene(b->rect());
        // The point must lie within 3 screen pixels of the lower edge, whatever the zoom, and
        // within the band's width.
        if (std::fabs(p.y() - r.bottom()) <= pixels(3) && p.x() >= r.left() && p.x() <= r.right())
            return b;
    }
    return nullptr;
}

void PageScene::mousePressEvent(QGraphicsSceneMouseEvent* e)
{
    // Other buttons start no drag, so drag_ stays None.
    if (e->button() != Qt::LeftButton)
        return;
    const QPointF p = e->scenePos();
    press_ = p;
    // With an insert tool chosen, the press places a new object and no drag starts.
    if (window_->insertTool()) {
        window_->placeObject(p);
        return;
    }
    if (ObjectItem* o = objectAt(p))
        pressOnObject(o, p, e->modifiers());
    else
        pressOffObjects(p);
}

void PageScene::pressOnObject(ObjectItem* o, const QPointF& p, Qt::KeyboardModifiers modifiers)
{
    QStringList sel = window_->selection();
    const bool toggle = modifiers & (Qt::ControlModifier | Qt::ShiftModifier);
    if (toggle) {
        if (sel.contains(o->name()))
            sel.removeAll(o->name());
        else
            sel << o->name();
        window_->select(sel);
        return;
    }
    // A press on an already selected object keeps the whole selection, so all of it can be dragged
    // together.
    if (!sel.contains(o->name()))
        window_->select({o->name()});
    ObjectItem* hit = objectAt(p); // rebuilt by the selection
    if (!hit)
        return;
    // o may have been deleted by the rebuild that select triggers, so only hit is used. The handle
    // test runs in the item's own coordinates.
    if (hit->resizeHandle().contains(hit->mapFromScene(p))) {
        drag_ = Drag::Resize;
        resizing_ = hit;
        startSize_ = hit->size();
        return;
    }
    drag_ = Drag::Move;
    clicked_ = hit->name();
    // Each selected item's start position is stored. Moves add the mouse offset to these stored
    // positions rather than to the current ones, so snapping does not build up.
    moving_.clear();
    for (ObjectItem* item : objects_) {
        if (window_->selection().contains(item->name()))
            moving_.push_back({item, item->pos()});
    }
}

void PageScene::pressOffObjects(const QPointF& p)
{
    if (BandItem* b = bandEdgeAt(p)) {
        // The index is read before select, because select deletes b; band_ is then taken from the
        // new bands_.
        const int index = b->index();
        window_->select({}, index); // rebuilds the items
        drag_ = Drag::BandHeight;
        band_ = bands_[index];
        startSize_ = band_->rect().size();
        return;
    }
    // A press over no band clears both the object and band selection.
    if (BandItem* b = bandAt(p))
        window_->select({}, b->index());
    else
        window_->select({});
    // dragging from an empty place selects what the rectangle touches
    drag_ = Drag::Rubber;
    rubber_ =
        addRect(QRectF(p, p), QPen(QColor(0, 90, 220), 0, Qt::DashLine), QColor(0, 90, 220, 30));
    rubber_->setZValue(10);
}

void PageScene::mouseMoveEvent(QGraphicsSceneMouseEvent* e)
{
    // The offset is measured from the press, not from the previous move.
    const QPointF d = e->scenePos() - press_;
    switch (drag_) {
    case Drag::None:
        return;
    case Drag::Move:
        for (auto& [item, start] : moving_)
            item->setPos(window_->snap(start.x() + d.x()), window_->snap(start.y() + d.y()));
        return;
    case Drag::Resize:
        resizing_->setSize(QSizeF(window_->snap(startSize_.width() + d.x()),
                                  window_->snap(startSize_.height() + d.y())));
        return;
    case Drag::BandHeight:
        // A band height is kept at zero or more. Object sizes are not clamped here; finishResize
        // does that on release.
        band_->setHeight(std::max(0.0, window_->snap(startSize_.height() + d.y())));
        return;
    case Drag::Rubber:
        rubber_->setRect(QRectF(press_, e->scenePos()).normalized());
        return;
    }
}

void PageScene::mouseReleaseEvent(QGraphicsSceneMouseEvent*)
{
    // The mode is copied and reset first, so drag_ is None whatever the finish step does.
    const Drag drag = drag_;
    drag_ = Drag::None;
    switch (drag) {
    case Drag::None:
        return;
    case Drag::Move:
        finishMove();
        return;
    case Drag::Resize:
        finishResize();
        return;
    case Drag::Rubber:
        finishRubberBand();
        return;
    case Drag::BandHeight:
        finishBandHeight();
        return;
    }
}

void PageScene::keyPressEvent(QKeyEvent* e)
{
    // Arrow keys move by one grid step, or by 0.5 mm when there is no grid; with Shift held they
    // resize instead.
    const double step = window_->gridStep() > 0 ? window_->gridStep() : 0.5;
    const bool resize = e->modifiers() & Qt::ShiftModifier;
    double dx = 0, dy = 0;
    switch (e->key()) {
    case Qt::Key_Left:
        dx = -step;
        break;
    case Qt::Key_Right:
        dx = step;
        break;
    case Qt::Key_Up:
        dy = -step;
        break;
    case Qt::Key_Down:
        dy = step;
        break;
    case Qt::Key_Delete:
        window_->deleteSelection();
        return;
    case Qt::Key_Escape:
        window_->setInsertTool(std::nullopt);
        return;
    default:
        // Other keys go to the scene's default handling.
        QGraphicsScene::keyPressEvent(e);
        return;
    }
    if (resize)
        window_->resizeSelection(dx, dy);
    else
        window_->moveSelection(dx, dy);
}

void PageScene::finishMove()
{
    // A copy is edited; the window's document changes only through applyEdit.
    ReportTemplate t = window_->document();
    bool changed = false;
    for (auto& [item, start] : moving_) {
        // Unmoved items are skipped, so changed is set only when something actually moved.
        if (item->pos() == start)
            continue;
        changed = true;
        int from = -1;
        ReportObject* o = objectNamed(t, item->name(), &from);
        if (!o)
            continue;
        const QPointF scenePos = item->scenePos();
        // The band is probed 0.01 mm below the object's top-left corner. If no band is there, for
        // example over a caption strip, the object stays in its own band.
        BandItem* target = bandAt(scenePos + QPointF(0, 0.01));
        const int to = target ? target->index() : from;
        ReportObject moved = *o;
        // The object's position is made relative to its target band. Example: scene y 30 over a
        // band whose top is at 23 gives y 7.
        const QPointF local = scenePos - bands_[to]->scenePos();
        moved.x = window_->snap(local.x());
        moved.y = window_->snap(local.y());
        if (to == from) {
            *o = moved;
        } else {
            // The first object of that name is erased from the old band and appended to the new
            // one.
            auto& list = t.bands[from].objects;
            list.erase(std::find_if(list.begin(), list.end(),
                                    [&](const ReportObject& x) { return x.name == moved.name; }));
            t.bands[to].objects.push_back(moved);
        }
    }
    moving_.clear();
    if (changed)
        window_->applyEdit(t, Designer::tr("Move"));
    else if (window_->selection().size() > 1)
        window_->select({clicked_}); // a click without a drag picks one of several
}

void PageScene::finishResize()
{
    ReportTemplate t = window_->document();
    if (ReportObject* o = objectNamed(t, resizing_->name())) {
        const QSizeF s = resizing_->size();
        // An unchanged size makes no edit.
        if (s == QSizeF(o->width, o->height))
            return;
        // A line keeps any size, even zero; other kinds are at least kMinSize. Example: a box
        // dragged to 0.3 wide is saved as 1.0.
        o->width = o->kind == ObjectKind::Line ? s.width() : std::max(kMinSize, s.width());
        o->height = o->kind == ObjectKind::Line ? s.height() : std::max(kMinSize, s.height());
        window_->applyEdit(t, Designer::tr("Resize"));
    }
}

void PageScene::finishRubberBand()
{
    const QRectF area = rubber_->rect();
    // The rubber rectangle is deleted here directly, since no rebuild removes it.
    delete rubber_;
    rubber_ = nullptr;
    // A drag under 3 screen pixels in both directions counts as a click, and the band selection
    // made at the press stands.
    if (area.width() < pixels(3) && area.height() < pixels(3))
        return; // a click: the band is selected
    QStringList names;
    for (ObjectItem* o : objects_) {
        // The shape is widened by 0.1 mm on each side, so a line with zero width or height still
        // intersects the area.
        if (o->mapRectToScene(o->shapeRect().adjusted(-0.1, -0.1, 0.1, 0.1)).intersects(area))
            names << o->name();
    }
    // When nothing is touched, the selection made at the press is kept.
    if (!names.isEmpty())
        window_->select(names);
}

void PageScene::finishBandHeight()
{
    ReportTemplate t = window_->document();
    const int i = band_->index();
    const double h = band_->rect().height();
    // An unchanged height makes no edit.
    if (h == t.bands[i].height)
        return;
    t.bands[i].height = h;
    window_->applyEdit(t, Designer::tr("Resize band"));
}

} // namespace posshell::report::designer
