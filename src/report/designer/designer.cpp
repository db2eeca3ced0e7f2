#include "report/designer/designer.h"

#include "report/designer/designer_window.h"
#include "report/engine.h"

#include <QEventLoop>

namespace posshell::report::designer {

void runDesigner(ReportEngine& engine, const QString& initialFile, const DesignerHooks& hooks,
                 QWidget* parent)
{
    DesignerWindow window(engine, hooks, parent);
    if (parent)
        window.setWindowFlag(Qt::Window);
    window.setWindowModality(Qt::ApplicationModal);
    if (!initialFile.isEmpty())
        window.openWithoutAsking(initialFile);
    QEventLoop loop;
    QObject::connect(&window, &DesignerWindow::closed, &loop, &QEventLoop::quit);
    window.show();
    loop.exec();
    engine.setTemplate(window.document());
}

} // namespace posshell::report::designer
