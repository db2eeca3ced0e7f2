#pragma once
// The report designer: a window that edits one ".rmf" template of a report engine visually.
// What a host (the print command's template workflow) may change is gathered in
// DesignerHooks; what it may ask of an open designer is DesignerSurface. Main thread only.

#include <QString>

#include <functional>
#include <memory>

class QMenuBar;
class QWidget;

namespace posshell::report {
class ReportEngine;
}

namespace posshell::report::designer {

// The name a report created with New carries until it is first saved.
inline const QString UntitledName = QStringLiteral("Untitled");

// The operations of an open designer that a host's save and menu actions use.
class DesignerSurface {
public:
    virtual ~DesignerSurface() = default;

    // The file being edited; UntitledName for a report made with New.
    virtual QString currentFileName() const = 0;
    // Saves the report to that file. On failure the designer has already shown the error the
    // way it shows its own save errors, and false comes back.
    virtual bool saveToFile(const QString& path) = 0;
    // Saves under a new name: the file becomes the current file, enters the recent-files list
    // and the report counts as saved. False (error shown) when it cannot be written.
    virtual bool saveAs(const QString& path) = 0;
    // Opens a file without asking about unsaved changes. False (error shown) when it cannot be
    // read.
    virtual bool openWithoutAsking(const QString& path) = 0;
    // Replaces the text of the first object of that name over all pages; false when there is
    // no such object or the text does not parse (the old text stays).
    virtual bool setObjectText(const QString& objectName, const QString& text) = 0;
    // No unsaved changes from now on; the file goes into the recent-files list.
    virtual void markSaved() = 0;
    // Caption (file name, unsaved mark) and the enabled state of the buttons.
    virtual void refreshCaptionAndButtons() = 0;
    // The designer's window, parent for the host's dialogs and message boxes.
    virtual QWidget* window() = 0;
};

// What a host puts into every designer window it opens.
struct DesignerHooks {
    // Replaces the designer's own save (the Save command, and the save offered by the
    // "save changes?" question on close, New and Open). Returns true when the report was saved.
    // Empty: the designer's own save (Save as for an untitled report).
    std::function<bool(DesignerSurface&)> save;
    // Called once when the window is built, to add top-level menus after the designer's own
    // (the host owns nothing: the menus belong to the window).
    std::function<void(DesignerSurface&, QMenuBar&)> addMenus;
    // Show the designer's help menu.
    bool showHelpMenu = true;
};

// Opens the designer modally over the engine's template (the engine's datasets and functions
// feed the data tree and the preview) and returns when the user closes it. initialFile: the
// template's path, or empty for a new untitled report. The engine's template is the edited one
// afterwards.
void runDesigner(ReportEngine& engine, const QString& initialFile, const DesignerHooks& hooks,
                 QWidget* parent = nullptr);

} // namespace posshell::report::designer
