#pragma once
// A band's area on the designer's page.

#include "report/template.h"

#include <QGraphicsRectItem>

namespace posshell::report::designer {

// A band's area with its caption strip and grid; its lower edge resizes it.
class BandItem : public QGraphicsRectItem {
public:
    BandItem(const Band& band, int index, double width, bool selected, double grid);
    int index() const { return index_; }
    QRectF boundingRect() const override;
    void setHeight(double h);
    void paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*) override;

private:
    QString caption_;
    int index_;
    bool selected_;
    double grid_;
};

} // namespace posshell::report::designer
