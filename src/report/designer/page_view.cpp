/*
 * A QGraphicsView over the page scene. It sends Ctrl+wheel zoom to the window, and passes dropped
 * text with its scene position to the window's dropMemo.
 */
#include "report/designer/page_view.h"

#include "report/designer/designer_window.h"
#include "report/designer/page_scene.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QWheelEvent>

namespace posshell::report::designer {

PageView::PageView(PageScene* scene, DesignerWindow* window) : QGraphicsView(scene), window_(window)
{
    setObjectName(QStringLiteral("pageView"));
    setAcceptDrops(true);
    setBackgroundBrush(QColor(120, 120, 120));
    setRenderHint(QPainter::Antialiasing);
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Strong focus lets the arrow, Delete and Escape keys reach the scene.
    setFocusPolicy(Qt::StrongFocus);
}

void PageView::wheelEvent(QWheelEvent* e)
{
    if (e->modifiers() & Qt::ControlModifier) {
        // Each notch up multiplies the zoom by 1.25 and each notch down by 0.8, so one notch each
        // way returns to the same zoom.
        window_->setZoom(window_->zoom() * (e->angleDelta().y() > 0 ? 1.25 : 0.8));
        return;
    }
    QGraphicsView::wheelEvent(e);
}

void PageView::dragEnterEvent(QDragEnterEvent* e)
{
    // Only drags that carry text are accepted.
    if (e->mimeData()->hasText())
        e->acceptProposedAction();
}

void PageView::dragMoveEvent(QDragMoveEvent* e)
{
    if (e->mimeData()->hasText())
        e->acceptProposedAction();
}

void PageView::dropEvent(QDropEvent* e)
{
    // The drop is accepted only when the window takes it.
    if (window_->dropMemo(mapToScene(e->position().toPoint()), e->mimeData()->text()))
        e->acceptProposedAction();
}

} // namespace posshell::report::designer
