/*
 * Draws one band on the designer's page as a graphics item. The item's rect holds only the band's
 * own height, starting at 0, and the caption strip is painted above it at negative y. boundingRect
 * is widened to cover that strip. A grid can be drawn inside the band, and a dashed line marks the
 * bottom edge that the mouse drags to resize it.
 */
#include "report/designer/band_item.h"

#include "report/designer/page_layout.h"
#include "report/engine.h"

#include <QPainter>

#include <algorithm>

namespace posshell::report::designer {

BandItem::BandItem(const Band& band, int index, double width, bool selected, double grid)
    : caption_(bandCaption(band)), index_(index), selected_(selected), grid_(grid)
{
    setRect(0, 0, width, band.height);
}

QRectF BandItem::boundingRect() const
{
    // Grows up by the caption strip, which lies above the rect, and half a unit down so the dashed
    // bottom line is inside the area Qt repaints.
    return rect().adjusted(0, -kCaption, 0, 0.5);
}

void BandItem::setHeight(double h)
{
    // Qt must be told before the geometry changes, so that the old and new areas are both
    // repainted.
    prepareGeometryChange();
    setRect(0, 0, rect().width(), h);
}

void BandItem::paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*)
{
    const QRectF r = rect();
    const QRectF strip(0, -kCaption, r.width(), kCaption);
    p->fillRect(strip, selected_ ? QColor(190, 215, 250) : QColor(225, 225, 225));
    QFont font;
    font.setPixelSize(std::max(1, fontUnits(7)));
    p->save();
    // The text is laid out in hundredths of a scene unit: the painter is scaled by 0.01, and the
    // strip's coordinates are multiplied by 100 and shifted 50, which is half a unit, to the
    // right.
    p->scale(0.01, 0.01);
    p->setFont(font);
    p->setPen(QColor(60, 60, 60));
    p->drawText(QRectF(strip.topLeft() * 100 + QPointF(50, 0), strip.size() * 100),
                Qt::AlignLeft | Qt::AlignVCenter, caption_);
    p->restore();
    // A grid step below 1 draws no grid. Otherwise there is one line every five steps, so a 1 mm
    // step gives a line every 5 mm across and down the band.
    if (grid_ >= 1) {
        p->setPen(QPen(QColor(225, 225, 235), 0));
        for (double x = grid_ * 5; x < r.width(); x += grid_ * 5)
            p->drawLine(QPointF(x, 0), QPointF(x, r.height()));
        for (double y = grid_ * 5; y < r.height(); y += grid_ * 5)
            p->drawLine(QPointF(0, y), QPointF(r.width(), y));
    }
    p->setPen(QPen(QColor(120, 120, 120), 0, Qt::DashLine));
    p->drawLine(r.bottomLeft(), r.bottomRight());
}

} // namespace posshell::report::designer
