#pragma once
// An object on the designer's page.

#include "report/designer/object_looks.h"
#include "report/template.h"

#include <QGraphicsItem>

namespace posshell::report::designer {

// An object as the designer draws it at true size, with its resize handle when selected.
class ObjectItem : public QGraphicsItem {
public:
    ObjectItem(const ReportObject& o, ObjectLook look, bool selected, double handle,
               QGraphicsItem* parent);
    const ObjectLook& look() const { return look_; }
    const QString& name() const { return object_.name; }
    QSizeF size() const { return {object_.width, object_.height}; }
    void setSize(const QSizeF& s);
    QRectF shapeRect() const { return QRectF(0, 0, object_.width, object_.height).normalized(); }
    // The handle that resizes the object, at its bottom right corner.
    QRectF resizeHandle() const;
    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*) override;

private:
    void paintMemo(QPainter* p) const;
    // A barcode or picture as it prints, at its size; false when there is nothing to draw.
    bool paintLook(QPainter* p) const;
    // The grey box of a barcode or picture that cannot be drawn, with the reason in red.
    void paintPlaceholder(QPainter* p) const;

    ReportObject object_;
    ObjectLook look_;
    bool selected_;
    double handle_;
};

} // namespace posshell::report::designer
