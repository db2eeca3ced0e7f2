/*
 * Builds the designer window and keeps its state: doc_ is the template shown, currentFile_ its
 * path or UntitledName, undo_ the stack of edits, and selection_ with selectedBand_ the selection.
 * Edits reach doc_ through applyEdit, which pushes an EditCommand onto undo_. showDocument is
 * where doc_ is replaced here, and it brings the scene, the property panel, the caption and
 * listeners of documentChanged up to date. The undo stack's clean state marks the saved point, and
 * cleanChanged refreshes the caption and Save button. File commands go through askToSaveChanges
 * before a modified report is dropped, and recent files live in user settings.
 */
#include "report/designer/designer_window.h"

#include "report/designer/data_tree.h"
#include "report/designer/designer_texts.h"
#include "report/designer/edit_command.h"
#include "report/designer/page_layout.h"
#include "report/designer/page_scene.h"
#include "report/designer/page_view.h"
#include "report/designer/property_panel.h"
#include "report/expression.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSettings>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace posshell::report::designer {

DesignerWindow::DesignerWindow(ReportEngine& engine, DesignerHooks hooks, QWidget* parent)
    : QMainWindow(parent), engine_(engine), hooks_(std::move(hooks))
{
    setObjectName(QStringLiteral("reportDesigner"));
    scene_ = new PageScene(this);
    view_ = new PageView(scene_, this);
    setCentralWidget(view_);
    // Docks are built before the menus, because buildViewMenu looks them up by name, and before
    // tree_->fill, because tree_ is created in buildDocks.
    buildDocks();
    // Refreshes the caption and the Save button whenever the stack reaches or leaves its clean
    // state.
    connect(&undo_, &QUndoStack::cleanChanged, this, [this] { refreshCaptionAndButtons(); });
    buildMenus();
    tree_->fill(engine_);
    // A first zoom before the window is shown; showEvent replaces it with a fitting zoom once the
    // view has its size.
    setZoom(zoom_);
    resize(1200, 800);
    // The window starts on a new untitled report.
    newReport();
}

// The property panel on the right, the data tree on the left.
void DesignerWindow::buildDocks()
{
    panel_ = new PropertyPanel(this);
    auto* scroll = new QScrollArea;
    scroll->setWidget(panel_);
    scroll->setWidgetResizable(true);
    auto* propDock = new QDockWidget(Designer::tr("Properties"), this);
    propDock->setObjectName(QStringLiteral("propertiesDock"));
    propDock->setWidget(scroll);
    addDockWidget(Qt::RightDockWidgetArea, propDock);
    tree_ = new DataTree;
    auto* dataDock = new QDockWidget(Designer::tr("Data"), this);
    dataDock->setObjectName(QStringLiteral("dataDock"));
    dataDock->setWidget(tree_);
    addDockWidget(Qt::LeftDockWidgetArea, dataDock);
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        // Double-clicking a tree item inserts the text in its UserRole data at the cursor of the
        // panel's text editor, and only while that editor is enabled.
        const QString text = item->data(0, Qt::UserRole).toString();
        if (!text.isEmpty() && panel_->textEdit()->isEnabled())
            panel_->textEdit()->insertPlainText(text);
    });
}

DesignerWindow::~DesignerWindow()
{
    undo_.clear(); // its commands refer to this window
}

QGraphicsView* DesignerWindow::pageView() const
{
    return view_;
}

QTreeWidget* DesignerWindow::dataTree() const
{
    return tree_;
}

QPointF DesignerWindow::bandOrigin(int band) const
{
    const auto tops = bandTops(doc_);
    // The x coordinate is the left margin for every band; the y coordinate comes from bandTops for
    // the current template.
    return QPointF(doc_.page.marginLeft, tops.at(band));
}

QString DesignerWindow::checkText(const QString& text)
{
    try {
        TemplateText::parse(text);
        return QString();
    } catch (const ReportError& e) {
        return e.text();
    }
}

double DesignerWindow::snap(double mm) const
{
    // With no grid step the value is rounded to 0.1 mm, e.g. 12.345 gives 12.3; otherwise to the
    // nearest multiple of the step, e.g. a step of 1 turns 12.6 into 13.
    const double step = gridStep();
    if (step <= 0)
        return std::round(mm * 10) / 10;
    return std::round(mm / step) * step;
}

void DesignerWindow::setZoom(double factor)
{
    // The zoom stays between 25 % and 800 %; scale turns millimetres into device pixels, e.g. at
    // 96 dpi and zoom 1 one millimetre is 96 / 25.4, about 3.78 px.
    zoom_ = std::clamp(factor, 0.25, 8.0);
    const double scale = zoom_ * logicalDpiX() / 25.4;
    view_->setTransform(QTransform::fromScale(scale, scale));
    // The zoom box's text follows every zoom change, rounded to a whole percent.
    if (auto* zoomBox = findChild<QComboBox*>(QStringLiteral("zoom")))
        zoomBox->setCurrentText(QStringLiteral("%1%").arg(std::lround(zoom_ * 100)));
    scene_->rebuild(doc_); // handles keep their size on the screen
}

double DesignerWindow::fittingZoom() const
{
    // The page with its band captions and a little room around it.
    constexpr double roomMm = 8;
    const double mmWide = doc_.page.width + roomMm;
    const double mmHigh =
        pageHeight(doc_) + kCaption * static_cast<double>(doc_.bands.size()) + roomMm;
    const double pxPerMm = logicalDpiX() / 25.4;
    const QSize room = view_->viewport()->size();
    double zoom = room.width() / (mmWide * pxPerMm);
    // For roll pages only the width is fitted; other pages take the smaller of the width and
    // height fits.
    if (!doc_.page.roll)
        zoom = std::min(zoom, room.height() / (mmHigh * pxPerMm));
    // Steps of 5 %, as a zoom the box can show.
    return std::clamp(std::floor(zoom * 20) / 20, 0.25, 2.0);
}

void DesignerWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Only the first show fits the zoom; later shows keep the zoom the user has set.
    if (shown_)
        return;
    shown_ = true;
    // The view has its size once the window's layout has run.
    QTimer::singleShot(0, this, [this] { setZoom(fittingZoom()); });
}

void DesignerWindow::showDocument(const ReportTemplate& t)
{
    doc_ = t;
    // The selection keeps only what is still there.
    QStringList kept;
    for (const QString& n : selection_) {
        if (objectNamed(doc_, n))
            kept << n;
    }
    selection_ = kept;
    // A selected band index past the end of the new band list is cleared as well.
    if (selectedBand_ >= static_cast<int>(doc_.bands.size()))
        selectedBand_ = -1;
    scene_->rebuild(doc_);
    panel_->refresh();
    refreshCaptionAndButtons();
    // documentChanged is emitted only after the scene, the panel and the caption are current.
    emit documentChanged();
}

void DesignerWindow::applyEdit(const ReportTemplate& after, const QString& what,
                               const QString& mergeKey)
{
    // QUndoStack::push calls the command's redo at once, so the edit takes effect when it is
    // pushed.
    undo_.push(new EditCommand(this, doc_, after, what, mergeKey));
}

void DesignerWindow::select(const QStringList& objectNames, int band)
{
    // Changes only the selection and the display: no undo step, and doc_ stays as it is.
    selection_ = objectNames;
    selectedBand_ = band;
    scene_->rebuild(doc_);
    panel_->refresh();
}

void DesignerWindow::newReport()
{
    ReportTemplate t;
    // A new report is an 80 mm roll with 2 mm margins and a 3 mm bottom margin.
    t.page.width = 80;
    t.page.height = 0;
    t.page.roll = true;
    t.page.marginLeft = t.page.marginTop = t.page.marginRight = 2;
    t.page.marginBottom = 3;
    currentFile_ = UntitledName;
    selection_.clear();
    selectedBand_ = -1;
    // The stack is cleared before showDocument and marked clean after it, so the new report counts
    // as unmodified.
    undo_.clear();
    showDocument(t);
    undo_.setClean();
    // Called explicitly because setClean on a stack that is already clean emits no cleanChanged.
    refreshCaptionAndButtons();
}

bool DesignerWindow::saveToFile(const QString& path)
{
    try {
        // saveFile signals failure by throwing ReportError; the message is shown and false
        // returned, and currentFile_ and the clean state stay unchanged.
        doc_.saveFile(path);
        return true;
    } catch (const ReportError& e) {
        QMessageBox::warning(this, Designer::tr("Save"), e.text());
        return false;
    }
}

bool DesignerWindow::saveAs(const QString& path)
{
    // currentFile_ changes only once the write has succeeded.
    if (!saveToFile(path))
        return false;
    currentFile_ = path;
    markSaved();
    return true;
}

bool DesignerWindow::openWithoutAsking(const QString& path)
{
    ReportTemplate t;
    try {
        // On a read error nothing changes: the current file, the selection and the undo history
        // stay as they were.
        t = ReportTemplate::loadFile(path, UnknownElements::Keep);
    } catch (const ReportError& e) {
        QMessageBox::warning(this, Designer::tr("Open"), e.text());
        return false;
    }
    currentFile_ = path;
    selection_.clear();
    selectedBand_ = -1;
    undo_.clear();
    showDocument(t);
    // Makes the loaded state the clean point and adds the path to the recent files.
    markSaved();
    // Before the first show the view has no real size yet, and showEvent fits the zoom then.
    if (shown_)
        setZoom(fittingZoom());
    return true;
}

bool DesignerWindow::setObjectText(const QString& objectName, const QString& text)
{
    ReportTemplate t = doc_;
    ReportObject* o = objectNamed(t, objectName);
    // Either failure returns false without any edit, so there is no undo step.
    if (!o || !checkText(text).isEmpty())
        return false;
    o->text = text;
    applyEdit(t, Designer::tr("Text"));
    return true;
}

void DesignerWindow::markSaved()
{
    undo_.setClean();
    // An untitled report never enters the recent list.
    if (currentFile_ != UntitledName)
        addRecent(currentFile_);
    refreshCaptionAndButtons();
}

void DesignerWindow::refreshCaptionAndButtons()
{
    const QString name =
        currentFile_ == UntitledName ? UntitledName : QFileInfo(currentFile_).fileName();
    setWindowTitle(Designer::tr("%1[*] - posshell report designer").arg(name));
    setWindowModified(isModified());
    if (saveAction_)
        saveAction_->setEnabled(isModified() || currentFile_ == UntitledName);
}

bool DesignerWindow::save()
{
    // A host hook replaces the whole built-in path, including Save as for untitled reports and
    // markSaved, so the hook has to mark the report saved itself, e.g. through
    // DesignerSurface::markSaved.
    if (hooks_.save)
        return hooks_.save(*this);
    if (currentFile_ == UntitledName)
        return saveAsWithDialog();
    if (!saveToFile(currentFile_))
        return false;
    markSaved();
    return true;
}

bool DesignerWindow::saveAsWithDialog()
{
    // The dialog starts at Untitled.rmf for a new report, else at the current path.
    QString path = QFileDialog::getSaveFileName(
        this, Designer::tr("Save report as"),
        currentFile_ == UntitledName ? UntitledName + QStringLiteral(".rmf") : currentFile_,
        Designer::tr("Report templates (*.rmf)"));
    if (path.isEmpty())
        return false;
    // A name typed without a suffix gets .rmf; a name with any other suffix keeps it.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".rmf");
    return saveAs(path);
}

bool DesignerWindow::askToSaveChanges()
{
    if (!isModified())
        return true;
    QMessageBox box(
        QMessageBox::Question, Designer::tr("Report designer"),
        Designer::tr("Save changes to %1?")
            .arg(currentFile_ == UntitledName ? UntitledName : QFileInfo(currentFile_).fileName()),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("saveChangesQuestion"));
    box.setDefaultButton(QMessageBox::Save);
    // Save answers with the result of save(), so a failed or cancelled save also stops the caller;
    // Discard lets it go on; Cancel or closing the box stops it.
    switch (box.exec()) {
    case QMessageBox::Save:
        return save();
    case QMessageBox::Discard:
        return true;
    default:
        return false;
    }
}

void DesignerWindow::closeEvent(QCloseEvent* event)
{
    // When the question is cancelled the window stays open; closed is emitted only once the close
    // is accepted.
    if (!askToSaveChanges()) {
        event->ignore();
        return;
    }
    event->accept();
    emit closed();
}

void DesignerWindow::addRecent(const QString& path)
{
    // Recent files are kept as absolute paths under the key recentFiles in a user-scope INI
    // settings file.
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("posshell"),
                       QStringLiteral("designer"));
    QStringList recent = settings.value(QStringLiteral("recentFiles")).toStringList();
    const QString full = QFileInfo(path).absoluteFilePath();
    // An existing entry moves to the front instead of appearing twice, and at most 8 entries are
    // kept, so a ninth path drops the oldest.
    recent.removeAll(full);
    recent.prepend(full);
    while (recent.size() > 8)
        recent.removeLast();
    settings.setValue(QStringLiteral("recentFiles"), recent);
    updateRecentMenu();
}

void DesignerWindow::updateRecentMenu()
{
    // recentMenu_ is null until buildFileMenu creates it.
    if (!recentMenu_)
        return;
    recentMenu_->clear();
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("posshell"),
                       QStringLiteral("designer"));
    const QStringList recent = settings.value(QStringLiteral("recentFiles")).toStringList();
    for (const QString& path : recent) {
        // Each entry captures its own path; opening it asks about unsaved changes first.
        recentMenu_->addAction(path, this, [this, path] { openRecent(path); });
    }
    recentMenu_->setEnabled(!recent.isEmpty());
}

void DesignerWindow::openRecent(const QString& path)
{
    if (askToSaveChanges())
        openWithoutAsking(path);
}

void DesignerWindow::openWithDialog()
{
    if (!askToSaveChanges())
        return;
    const QString path = QFileDialog::getOpenFileName(
        this, Designer::tr("Open report"),
        currentFile_ == UntitledName ? QString() : QFileInfo(currentFile_).absolutePath(),
        Designer::tr("Report templates (*.rmf);;All files (*)"));
    if (!path.isEmpty())
        openWithoutAsking(path);
}

} // namespace posshell::report::designer
