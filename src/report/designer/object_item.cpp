/*
 * Draws one report object in the page scene, with the object's position as the item's origin and
 * its width and height as the item's extent. The item keeps its own copy of the object and of its
 * look: memos draw frames and text, lines and rectangles use the object's line width, and barcodes
 * and pictures draw their look or a grey placeholder when there is none. Text, barcodes and
 * pictures are drawn after scaling by 0.01, so coordinates there are a hundred times the page's. A
 * selected item adds a blue outline and a filled square at the bottom right corner that marks the
 * resize handle.
 */
#include "report/designer/object_item.h"

#include "report/designer/designer_texts.h"
#include "report/engine.h"

#include <QPainter>

#include <algorithm>

namespace posshell::report::designer {

ObjectItem::ObjectItem(const ReportObject& o, ObjectLook look, bool selected, double handle,
                       QGraphicsItem* parent)
    : QGraphicsItem(parent), object_(o), look_(std::move(look)), selected_(selected),
      handle_(handle)
{
    setPos(o.x, o.y);
    // Objects lie above scene items left at the default z of 0.
    setZValue(1);
    // The look's problem shows on hover as well as in the placeholder.
    if (!look_.problem.isEmpty())
        setToolTip(look_.problem);
}

void ObjectItem::setSize(const QSizeF& s)
{
    // boundingRect and shape depend on the size, so the scene must be told first or it keeps the
    // old area.
    prepareGeometryChange();
    object_.width = s.width();
    object_.height = s.height();
}

QRectF ObjectItem::resizeHandle() const
{
    // A square of side 2 × handle centred on the bottom right corner: a 10 × 5 object with a
    // handle of 1 gives the square from (9, 4) to (11, 6).
    return QRectF(object_.width - handle_, object_.height - handle_, 2 * handle_, 2 * handle_);
}

QRectF ObjectItem::boundingRect() const
{
    // Grown by the handle on every side so the half of the handle outside the object is repainted.
    return shapeRect().adjusted(-handle_, -handle_, handle_, handle_);
}

QPainterPath ObjectItem::shape() const
{
    QPainterPath p;
    // With odd-even filling the overlap of handle and object would be a hole that does not take
    // clicks.
    p.setFillRule(Qt::WindingFill); // the handle overlaps the object
    // The extra half on each side keeps a zero-height object hittable: a horizontal line gets a
    // band 1 high.
    p.addRect(shapeRect().adjusted(-0.5, -0.5, 0.5, 0.5));
    p.addRect(resizeHandle());
    return p;
}

void ObjectItem::paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*)
{
    const ReportObject& o = object_;
    const QRectF r = shapeRect();
    const QPen pen(Qt::black, o.lineWidth);
    switch (o.kind) {
    case ObjectKind::Memo:
        paintMemo(p);
        break;
    case ObjectKind::Line:
        p->setPen(pen);
        // Uses width and height as they are, so a negative one draws the line up or left from the
        // origin.
        p->drawLine(QPointF(0, 0), QPointF(o.width, o.height));
        break;
    case ObjectKind::Rectangle:
        p->setPen(pen);
        p->setBrush(o.fill ? QBrush(Qt::black) : QBrush());
        p->drawRect(r);
        break;
    case ObjectKind::Picture:
    case ObjectKind::Barcode:
        if (!paintLook(p))
            paintPlaceholder(p);
        break;
    }
    if (selected_) {
        p->setPen(QPen(QColor(0, 90, 220), 0));
        p->setBrush(Qt::NoBrush);
        p->drawRect(r);
        p->setBrush(QColor(0, 90, 220));
        // The drawn square shrinks by half the handle on each side, to side handle centred on the
        // corner, while the area that takes the mouse stays twice as wide.
        p->drawRect(resizeHandle().adjusted(handle_ / 2, handle_ / 2, -handle_ / 2, -handle_ / 2));
    }
}

void ObjectItem::paintMemo(QPainter* p) const
{
    const ReportObject& o = object_;
    const QRectF r = shapeRect();
    // The dotted grey outline shows the memo's area even when no frame side is set.
    p->setPen(QPen(QColor(180, 180, 180), 0, Qt::DotLine));
    p->drawRect(r);
    p->setPen(QPen(Qt::black, o.lineWidth));
    if (o.frameLeft)
        p->drawLine(r.topLeft(), r.bottomLeft());
    if (o.frameTop)
        p->drawLine(r.topLeft(), r.topRight());
    if (o.frameRight)
        p->drawLine(r.topRight(), r.bottomRight());
    if (o.frameBottom)
        p->drawLine(r.bottomLeft(), r.bottomRight());
    const QFont font = memoFont(o);
    const int flags = textFlags(o);
    p->save();
    p->setClipRect(r);
    p->scale(0.01, 0.01);
    p->setFont(font);
    p->setPen(Qt::black);
    // Text starts 0.3 in from each edge; the rectangle is multiplied by 100 to undo the 0.01
    // scale.
    const QRectF inner = r.adjusted(0.3, 0.3, -0.3, -0.3);
    p->drawText(QRectF(inner.topLeft() * 100, inner.size() * 100), flags, o.text);
    p->restore();
}

bool ObjectItem::paintLook(QPainter* p) const
{
    // With neither a symbol nor a picture, paint falls back to the placeholder.
    if (!look_.symbol && look_.picture.isNull())
        return false;
    // What prints, at its size: drawn in the engine's units by the engine's own code.
    const QRectF r = shapeRect();
    p->setPen(QPen(QColor(180, 180, 180), 0, Qt::DotLine));
    p->setBrush(Qt::NoBrush);
    p->drawRect(r);
    p->save();
    p->scale(0.01, 0.01);
    const QRectF units(r.topLeft() * 100, r.size() * 100);
    // The QR flag is passed to paintBarcode, which draws every symbology.
    if (look_.symbol)
        paintBarcode(*p, *look_.symbol, units, object_.symbology == Symbology::QrCode);
    else
        paintPicture(*p, look_.picture, units);
    p->restore();
    return true;
}

void ObjectItem::paintPlaceholder(QPainter* p) const
{
    const ReportObject& o = object_;
    const QRectF r = shapeRect();
    p->setPen(QPen(QColor(90, 90, 90), 0));
    p->setBrush(QColor(235, 235, 235));
    p->drawRect(r);
    QFont font;
    // A pixel size from fontUnits(6), at least 1 so a zero never reaches QFont.
    font.setPixelSize(std::max(1, fontUnits(6)));
    p->save();
    p->scale(0.01, 0.01);
    p->setFont(font);
    p->setPen(QColor(0, 0, 160));
    const QString label = (o.kind == ObjectKind::Picture      ? Designer::tr("picture: ")
                           : o.symbology == Symbology::QrCode ? Designer::tr("QR: ")
                           : o.symbology == Symbology::Ean13  ? Designer::tr("EAN-13: ")
                                                              : Designer::tr("Code 128: ")) +
                          o.text;
    const QRectF units(r.topLeft() * 100, r.size() * 100);
    // Without a problem the label is centred in the whole box; with one, the label fills the top
    // half down to the middle and the problem the bottom half in red.
    if (look_.problem.isEmpty()) {
        p->drawText(units, Qt::AlignCenter | Qt::TextWordWrap, label);
    } else {
        const QRectF top(units.x(), units.y(), units.width(), units.height() / 2);
        p->drawText(top, Qt::AlignHCenter | Qt::AlignBottom | Qt::TextWordWrap, label);
        p->setPen(QColor(200, 0, 0));
        p->drawText(top.translated(0, top.height()),
                    Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, look_.problem);
    }
    p->restore();
}

} // namespace posshell::report::designer
