#pragma once
// The view of the designer's page.

#include <QGraphicsView>

namespace posshell::report::designer {

class DesignerWindow;
class PageScene;

// The view of the page: zooms with Ctrl and the wheel, takes fields dropped from the data tree.
class PageView : public QGraphicsView {
public:
    PageView(PageScene* scene, DesignerWindow* window);

protected:
    void wheelEvent(QWheelEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    DesignerWindow* window_;
};

} // namespace posshell::report::designer
