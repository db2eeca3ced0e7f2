#pragma once
// The designer's window: the page view, the property panel, the data tree and every edit command
// over one template. runDesigner shows it modally; tests drive it directly.

#include "report/designer/designer.h"
#include "report/template.h"

#include <QMainWindow>
#include <QKeySequence>
#include <QPointF>
#include <QStringList>
#include <QUndoStack>

#include <functional>
#include <memory>
#include <optional>

class QActionGroup;
class QGraphicsView;
class QLabel;
class QToolBar;
class QTreeWidget;

namespace posshell::report::designer {

class DataTree;
class PageScene;
class PageView;
class PropertyPanel;

// A designer window over one template; every change to the template is an undoable edit.
class DesignerWindow : public QMainWindow, public DesignerSurface {
    Q_OBJECT
public:
    DesignerWindow(ReportEngine& engine, DesignerHooks hooks, QWidget* parent = nullptr);
    ~DesignerWindow() override;

    // --- DesignerSurface
    QString currentFileName() const override { return currentFile_; }
    bool saveToFile(const QString& path) override;
    bool saveAs(const QString& path) override;
    bool openWithoutAsking(const QString& path) override;
    bool setObjectText(const QString& objectName, const QString& text) override;
    void markSaved() override;
    void refreshCaptionAndButtons() override;
    QWidget* window() override { return this; }

    // --- the document
    const ReportTemplate& document() const { return doc_; }
    bool isModified() const { return !undo_.isClean(); }
    QUndoStack& undoStack() { return undo_; }
    // Replaces the template as one undoable edit. Edits with the same mergeKey that follow each
    // other (typing in the text box) undo as one.
    void applyEdit(const ReportTemplate& after, const QString& what,
                   const QString& mergeKey = QString());
    // Shows a template as it is now (undo and redo call this).
    void showDocument(const ReportTemplate& t);
    // An empty 80 mm roll called UntitledName, without asking about unsaved changes.
    void newReport();

    // --- selection
    const QStringList& selection() const { return selection_; }
    int selectedBand() const { return selectedBand_; }
    void select(const QStringList& objectNames, int band = -1);

    // --- commands (menus, keys and mouse)
    bool save(); // the Save command: the host's save, else the designer's own
    bool saveAsWithDialog();
    bool askToSaveChanges(); // true when the caller may go on (saved or discarded)
    void addBand(BandType type);
    // The object kind the next click on a band places; nothing for the selection tool.
    void setInsertTool(std::optional<ObjectKind> kind, bool qr = false);
    std::optional<ObjectKind> insertTool() const { return insertKind_; }
    // Places a new object of the insert tool's kind at a page point; false off the bands.
    bool placeObject(const QPointF& pagePoint);
    // Drops a memo showing text (a data tree entry) at a page point.
    bool dropMemo(const QPointF& pagePoint, const QString& text);
    void moveSelection(double dx, double dy);
    void resizeSelection(double dw, double dh);
    void deleteSelection();
    void copySelection();
    void paste();
    void alignSelection(Qt::Alignment edge);
    void showPreview();

    // --- view
    double gridStep() const { return snap_ ? grid_ : 0.0; }
    double snap(double mm) const;
    void setZoom(double factor);
    // The zoom at which the page fits the view (its width for roll paper), at most 200 %; set
    // when the window is first shown and when a file is opened.
    double fittingZoom() const;
    double zoom() const { return zoom_; }
    QGraphicsView* pageView() const;
    // Top left corner of a band's area in page coordinates (millimetres) of the page view.
    QPointF bandOrigin(int band) const;
    QTreeWidget* dataTree() const;
    PropertyPanel* properties() const { return panel_; }
    ReportEngine& engine() { return engine_; }

    // The text's "[expression]" parts parsed by the engine: empty when fine, else the error.
    static QString checkText(const QString& text);

signals:
    void documentChanged();
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildDocks();
    void buildMenus();
    // Adds a command to a menu; keys may be empty.
    QAction* addCommand(QMenu* menu, const QString& text, const char* name,
                        const QKeySequence& keys, const std::function<void()>& slot);
    void buildFileMenu(QToolBar* bar);
    void buildEditMenu(QToolBar* bar);
    void buildUndoCommands(QMenu* edit, QToolBar* bar);
    void buildAlignMenu(QMenu* edit);
    void buildInsertMenu(QToolBar* bar);
    void buildViewMenu(QToolBar* bar);
    void buildZoomBox(QToolBar* bar);
    void buildHelpMenu();
    // A new object of the insert tool's kind: its name, size and defaults, not yet placed.
    ReportObject newObject() const;
    void updateRecentMenu();
    void addRecent(const QString& path);
    QString uniqueName(const QString& base) const;
    static QString uniqueName(const ReportTemplate& doc, const QString& base);
    void openWithDialog();
    void openRecent(const QString& path);

    ReportEngine& engine_;
    DesignerHooks hooks_;
    ReportTemplate doc_;
    QString currentFile_ = UntitledName;
    QUndoStack undo_;
    QStringList selection_;
    int selectedBand_ = -1;
    std::optional<ObjectKind> insertKind_;
    bool insertQr_ = false;
    double grid_ = 1.0;
    bool snap_ = true;
    double zoom_ = 2.0;
    std::vector<ReportObject> clipboard_;
    PageScene* scene_ = nullptr;
    PageView* view_ = nullptr;
    PropertyPanel* panel_ = nullptr;
    DataTree* tree_ = nullptr;
    QMenu* recentMenu_ = nullptr;
    QActionGroup* tools_ = nullptr;
    QAction* saveAction_ = nullptr;
    bool shown_ = false;
};

} // namespace posshell::report::designer
