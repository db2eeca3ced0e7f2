/*
 * Builds the menu bar and main toolbar of the designer window. buildMenus runs the builders in a
 * fixed order: File, Edit, Insert and View add their commands to their menus and some of them to
 * the one toolbar; Help follows, then the host's addMenus hook, so host menus come last. Most
 * commands are QActions created by addCommand, whose triggered signal runs a lambda on this
 * window, and each action gets an object name. The View builder needs the docks to exist already,
 * and the zoom box goes in last because it fixes the widths of the toolbar buttons before it.
 */
#include "report/designer/designer_window.h"

#include "report/designer/designer_texts.h"
#include "report/designer/page_scene.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QDockWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QToolBar>

#include <tuple>

// The designer's menus and main toolbar.
namespace posshell::report::designer {

void DesignerWindow::buildMenus()
{
    // One toolbar shared by all builders; each appends its buttons in turn, so the toolbar order
    // follows the menu order.
    QToolBar* bar = addToolBar(Designer::tr("Main"));
    bar->setObjectName(QStringLiteral("mainToolBar"));
    buildFileMenu(bar);
    buildEditMenu(bar);
    buildInsertMenu(bar);
    buildViewMenu(bar);
    buildHelpMenu();
    // Called after the Help menu is added, so the host's menus come after all of the designer's
    // own.
    if (hooks_.addMenus)
        hooks_.addMenus(*this, *menuBar());
    statusBar()->showMessage(Designer::tr("Ready"));
}

QAction* DesignerWindow::addCommand(QMenu* menu, const QString& text, const char* name,
                                    const QKeySequence& keys, const std::function<void()>& slot)
{
    QAction* a = menu->addAction(text);
    a->setObjectName(QLatin1String(name));
    // An empty key sequence means no shortcut, as for Delete.
    if (!keys.isEmpty())
        a->setShortcut(keys);
    // The connection's context is this window, so Qt stops calling the lambda once the window is
    // destroyed.
    connect(a, &QAction::triggered, this, slot);
    return a;
}

void DesignerWindow::buildFileMenu(QToolBar* bar)
{
    QMenu* file = menuBar()->addMenu(Designer::tr("&File"));
    // New, like Open, first offers to save unsaved changes; a cancel, or a save that fails, leaves
    // the current report as it is.
    bar->addAction(addCommand(file, Designer::tr("&New"), "actionNew", QKeySequence::New, [this] {
        if (askToSaveChanges())
            newReport();
    }));
    bar->addAction(addCommand(file, Designer::tr("&Open..."), "actionOpen", QKeySequence::Open,
                              [this] { openWithDialog(); }));
    // The recent-files submenu is filled here and refilled each time addRecent records a path.
    recentMenu_ = file->addMenu(Designer::tr("Recent files"));
    recentMenu_->setObjectName(QStringLiteral("recentMenu"));
    updateRecentMenu();
    // Kept in saveAction_ so that refreshCaptionAndButtons can enable and disable it.
    saveAction_ = addCommand(file, Designer::tr("&Save"), "actionSave", QKeySequence::Save,
                             [this] { save(); });
    bar->addAction(saveAction_);
    addCommand(file, Designer::tr("Save &as..."), "actionSaveAs", QKeySequence::SaveAs,
               [this] { saveAsWithDialog(); });
    file->addSeparator();
    bar->addAction(addCommand(file, Designer::tr("&Preview"), "actionPreview",
                              QKeySequence(Qt::CTRL | Qt::Key_P), [this] { showPreview(); }));
    file->addSeparator();
    addCommand(file, Designer::tr("&Close"), "actionClose", QKeySequence::Close,
               [this] { close(); });
    bar->addSeparator();
}

void DesignerWindow::buildEditMenu(QToolBar* bar)
{
    QMenu* edit = menuBar()->addMenu(Designer::tr("&Edit"));
    buildUndoCommands(edit, bar);
    edit->addSeparator();
    addCommand(edit, Designer::tr("&Copy"), "actionCopy", QKeySequence::Copy,
               [this] { copySelection(); });
    addCommand(edit, Designer::tr("Cu&t"), "actionCut", QKeySequence::Cut, [this] {
        // Cut is copy then delete: with no object selected, the copy empties the clipboard and the
        // delete removes the selected band instead.
        copySelection();
        deleteSelection();
    });
    addCommand(edit, Designer::tr("&Paste"), "actionPaste", QKeySequence::Paste,
               [this] { paste(); });
    addCommand(edit, Designer::tr("&Delete"), "actionDelete", QKeySequence(),
               [this] { deleteSelection(); });
    addCommand(edit, Designer::tr("Select &all"), "actionSelectAll", QKeySequence::SelectAll,
               [this] {
                   // Collects the name of every object in every band; select changes only the
                   // selection, without an undo step.
                   QStringList all;
                   for (const Band& b : doc_.bands)
                       for (const ReportObject& o : b.objects)
                           all << o.name;
                   select(all);
               });
    buildAlignMenu(edit);
}

void DesignerWindow::buildUndoCommands(QMenu* edit, QToolBar* bar)
{
    // QUndoStack's own actions follow the stack's undo and redo texts and its enabled state.
    QAction* undo = undo_.createUndoAction(this, Designer::tr("&Undo"));
    undo->setObjectName(QStringLiteral("actionUndo"));
    undo->setShortcut(QKeySequence::Undo);
    QAction* redo = undo_.createRedoAction(this, Designer::tr("&Redo"));
    redo->setObjectName(QStringLiteral("actionRedo"));
    // Redo keeps the platform's bindings and adds Ctrl+Y when they lack it.
    QList<QKeySequence> redoKeys = QKeySequence::keyBindings(QKeySequence::Redo);
    if (!redoKeys.contains(QKeySequence(Qt::CTRL | Qt::Key_Y)))
        redoKeys << QKeySequence(Qt::CTRL | Qt::Key_Y);
    redo->setShortcuts(redoKeys);
    edit->addAction(undo);
    edit->addAction(redo);
    // The toolbar's undo and redo keep one text (the menu's say what they undo), so that the
    // buttons do not change width as the edits change.
    for (const auto& [text, name, step] :
         {std::tuple{Designer::tr("Undo"), "toolUndo", &QUndoStack::undo},
          std::tuple{Designer::tr("Redo"), "toolRedo", &QUndoStack::redo}}) {
        // The toolbar buttons call undo and redo on the stack directly, start disabled, and are
        // enabled by canUndoChanged and canRedoChanged as the stack allows.
        QAction* a = bar->addAction(text, &undo_, step);
        a->setObjectName(QLatin1String(name));
        a->setEnabled(false);
        connect(&undo_,
                step == &QUndoStack::undo ? &QUndoStack::canUndoChanged
                                          : &QUndoStack::canRedoChanged,
                a, &QAction::setEnabled);
    }
}

void DesignerWindow::buildAlignMenu(QMenu* edit)
{
    QMenu* align = edit->addMenu(Designer::tr("Align to the first selected"));
    // The labels are only marked with QT_TRANSLATE_NOOP in the Designer context and are translated
    // in the loop with Designer::tr.
    const std::pair<const char*, Qt::Alignment> edges[] = {
        {QT_TRANSLATE_NOOP("Designer", "Left edges"), Qt::AlignLeft},
        {QT_TRANSLATE_NOOP("Designer", "Right edges"), Qt::AlignRight},
        {QT_TRANSLATE_NOOP("Designer", "Top edges"), Qt::AlignTop},
        {QT_TRANSLATE_NOOP("Designer", "Bottom edges"), Qt::AlignBottom},
        {QT_TRANSLATE_NOOP("Designer", "Centres across"), Qt::AlignHCenter},
        {QT_TRANSLATE_NOOP("Designer", "Centres down"), Qt::AlignVCenter}};
    for (const auto& [label, edge] : edges) {
        const Qt::Alignment e = edge;
        QAction* a = align->addAction(Designer::tr(label), this, [this, e] { alignSelection(e); });
        // The object name carries the flag's integer value, e.g. Qt::AlignLeft gives actionAlign1.
        a->setObjectName(QStringLiteral("actionAlign") + QString::number(e.toInt()));
    }
}

void DesignerWindow::buildInsertMenu(QToolBar* bar)
{
    QMenu* insert = menuBar()->addMenu(Designer::tr("&Insert"));
    // The tools form one QActionGroup, which is exclusive by default, so checking one tool
    // unchecks the others.
    tools_ = new QActionGroup(this);
    auto tool = [&](const QString& text, const char* name, int data, std::optional<ObjectKind> kind,
                    bool qr) {
        QAction* a = insert->addAction(text);
        a->setObjectName(QLatin1String(name));
        a->setCheckable(true);
        a->setData(data);
        tools_->addAction(a);
        bar->addAction(a);
        connect(a, &QAction::triggered, this, [this, kind, qr] { setInsertTool(kind, qr); });
    };
    tool(Designer::tr("Select"), "toolSelect", -1, std::nullopt, false);
    tool(Designer::tr("Memo"), "toolMemo", 0, ObjectKind::Memo, false);
    tool(Designer::tr("Line"), "toolLine", 1, ObjectKind::Line, false);
    tool(Designer::tr("Rectangle"), "toolRect", 2, ObjectKind::Rectangle, false);
    tool(Designer::tr("Picture"), "toolPicture", 3, ObjectKind::Picture, false);
    tool(Designer::tr("Barcode"), "toolBarcode", 4, ObjectKind::Barcode, false);
    // QR shares ObjectKind::Barcode with the barcode tool; only the qr flag and the data value 14
    // tell them apart.
    tool(Designer::tr("QR code"), "toolQr", 14, ObjectKind::Barcode, true);
    tools_->actions().front()->setChecked(true);
    insert->addSeparator();
    QMenu* bands = insert->addMenu(Designer::tr("Band"));
    bands->setObjectName(QStringLiteral("bandMenu"));
    // One entry for each BandType from 0 up to PageFooter, which the loop treats as the last
    // value.
    for (int i = 0; i <= static_cast<int>(BandType::PageFooter); ++i) {
        const auto type = static_cast<BandType>(i);
        QAction* a = bands->addAction(bandTypeName(type), this, [this, type] { addBand(type); });
        a->setObjectName(QStringLiteral("actionBand") + bandTypeName(type));
    }
    bar->addSeparator();
}

void DesignerWindow::buildViewMenu(QToolBar* bar)
{
    QMenu* view = menuBar()->addMenu(Designer::tr("&View"));
    addCommand(view, Designer::tr("Zoom &in"), "actionZoomIn", QKeySequence::ZoomIn,
               [this] { setZoom(zoom_ * 1.25); });
    addCommand(view, Designer::tr("Zoom &out"), "actionZoomOut", QKeySequence::ZoomOut,
               [this] { setZoom(zoom_ * 0.8); });
    addCommand(view, Designer::tr("&Actual size"), "actionZoom100",
               QKeySequence(Qt::CTRL | Qt::Key_0), [this] { setZoom(1.0); });
    QAction* snapAction = view->addAction(Designer::tr("&Snap to 1 mm grid"));
    snapAction->setObjectName(QStringLiteral("actionSnap"));
    snapAction->setCheckable(true);
    snapAction->setChecked(snap_);
    // The scene is rebuilt from doc_ so the page is redrawn with the new grid setting.
    connect(snapAction, &QAction::toggled, this, [this](bool on) {
        snap_ = on;
        scene_->rebuild(doc_);
    });
    buildZoomBox(bar);
    // Precondition: the docks exist already, as the constructor builds them before the menus,
    // because the result of findChild is used without a check.
    view->addAction(findChild<QDockWidget*>(QStringLiteral("propertiesDock"))->toggleViewAction());
    view->addAction(findChild<QDockWidget*>(QStringLiteral("dataDock"))->toggleViewAction());
}

// The zoom box ends the toolbar; the buttons before it keep their widths as their texts change.
void DesignerWindow::buildZoomBox(QToolBar* bar)
{
    auto* zoomBox = new QComboBox;
    zoomBox->setObjectName(QStringLiteral("zoom"));
    zoomBox->setEditable(true);
    for (int z : {50, 100, 150, 200, 300, 400})
        zoomBox->addItem(QStringLiteral("%1%").arg(z));
    // Typed text works too: "150%", "150" and " 75 % " all parse once the percent sign and outer
    // spaces are removed; zero, negative or non-numeric text is ignored.
    connect(zoomBox, &QComboBox::textActivated, this, [this](const QString& text) {
        bool ok = false;
        const double z = QString(text).remove(QLatin1Char('%')).trimmed().toDouble(&ok);
        if (ok && z > 0)
            setZoom(z / 100);
    });
    bar->addWidget(zoomBox);
    // Every toolbar widget except the last action's, the zoom box, is fixed at its current
    // preferred width.
    for (QAction* a : bar->actions()) {
        if (QWidget* button = bar->widgetForAction(a); button && a != bar->actions().last())
            button->setFixedWidth(button->sizeHint().width());
    }
}

void DesignerWindow::buildHelpMenu()
{
    QMenu* help = menuBar()->addMenu(Designer::tr("&Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    help->addAction(Designer::tr("&About the designer"), this, [this] {
        QMessageBox::about(
            this, Designer::tr("Report designer"),
            Designer::tr("Edits posshell report templates (.rmf). Drag fields from the data "
                         "tree onto a band; [expressions] are checked as you type."));
    });
    // The Help menu is always built and only hidden when the host turns it off.
    help->menuAction()->setVisible(hooks_.showHelpMenu);
}

} // namespace posshell::report::designer
