#pragma once
// The designer's page and what the mouse and keys do on it.

#include "report/designer/object_looks.h"
#include "report/template.h"

#include <QGraphicsScene>

#include <utility>
#include <vector>

namespace posshell::report::designer {

class BandItem;
class DesignerWindow;
class ObjectItem;

// The page at true size in millimetres; the mouse places, moves and resizes what is on it.
class PageScene : public QGraphicsScene {
public:
    explicit PageScene(DesignerWindow* window);

    // Draws the template anew, with the window's selection.
    void rebuild(const ReportTemplate& t);
    // Scene length of that many screen pixels at the present zoom.
    double pixels(double px) const;
    ObjectItem* objectAt(const QPointF& p) const;
    BandItem* bandAt(const QPointF& p) const;
    // The band whose lower edge (that resizes it) is under the point.
    BandItem* bandEdgeAt(const QPointF& p) const;

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* e) override;
    // A quick second click is a click like any other.
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* e) override { mousePressEvent(e); }
    void mouseMoveEvent(QGraphicsSceneMouseEvent* e) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent*) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    // A press on an object: selects it (or toggles it with Ctrl or Shift) and starts moving the
    // selection, or resizing the object by its handle.
    void pressOnObject(ObjectItem* o, const QPointF& p, Qt::KeyboardModifiers modifiers);
    // A press off the objects: a band's lower edge starts resizing it; elsewhere the band (or
    // nothing) is selected and a rubber band starts.
    void pressOffObjects(const QPointF& p);
    // Objects dragged onto another band move into it.
    void finishMove();
    void finishResize();
    void finishRubberBand();
    void finishBandHeight();

    enum class Drag { None, Move, Resize, BandHeight, Rubber };
    DesignerWindow* window_;
    ObjectLooks looks_;
    Drag drag_ = Drag::None;
    QPointF press_;
    std::vector<std::pair<ObjectItem*, QPointF>> moving_;
    ObjectItem* resizing_ = nullptr;
    QString clicked_;
    QGraphicsRectItem* rubber_ = nullptr;
    BandItem* band_ = nullptr;
    QSizeF startSize_;
    std::vector<ObjectItem*> objects_;
    std::vector<BandItem*> bands_;
};

} // namespace posshell::report::designer
