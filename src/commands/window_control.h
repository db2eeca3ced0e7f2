#pragma once
// What the window, tray and diagnostics commands need of the main window: the window itself,
// plus the parts only the application owns (tray icon, start-up cover, DevTools).

#include "bridge/host.h"

#include <QString>

#include <functional>
#include <optional>

class QCloseEvent;
class QMainWindow;

namespace posshell::commands {

// Implemented by the application over TForm1; tests implement it over a plain QMainWindow.
// Boxes come from the host.
class MainWindowControl : public bridge::Host {
public:
    virtual QMainWindow& window() = 0;

    // The tray icon.
    virtual void setTrayText(const QString& text) = 0;
    virtual void setTrayHint(const QString& hint) = 0;
    virtual void setTrayShowHint(bool on) = 0;
    virtual void setTrayVisible(bool on) = 0;

    virtual void hideCover() = 0;
    virtual void openDevTools() = 0;
    // A modal input box; nullopt when cancelled.
    virtual std::optional<QString> askText(const QString& caption, const QString& prompt) = 0;

    // The window's close and resize events call these (one handler each; a later one replaces).
    virtual void setCloseHandler(std::function<void(QCloseEvent*)> handler) = 0;
    virtual void setResizeHandler(std::function<void()> handler) = 0;

    // Whether the tray icon is there to bring a hidden window back (shown, and a tray exists).
    virtual bool trayShown() = 0;
    // Calls hide once the window manager has really minimised the window on the workspace
    // shown: a minimise the window manager has not carried out yet would come back from it
    // after the window was shown again, and some window managers mark the windows of another
    // workspace minimised. The default calls it at once.
    virtual void whenMinimized(std::function<void()> hide) { hide(); }
    // Before a hidden window is shown again: clears what would make the window manager map it
    // minimised.
    virtual void prepareToShow() {}
    // After a maximised window was shown again: asks the window manager for the maximised
    // state once more (the toolkit does not always carry it over a hide).
    virtual void keepMaximized() {}
    // Raises and activates the shown window, also where the window manager refuses a
    // program's own request.
    virtual void bringToFront();
    // Takes the window out of a maximise the window manager made (the toolkit, which did not
    // ask for it, would see nothing to undo).
    virtual void undoMaximize();
    // Tells the window manager which of the minimise and maximise functions the window offers
    // (the title-bar buttons follow them); after the window flags are set.
    virtual void setFrameFunctions(bool /*minimize*/, bool /*maximize*/) {}

    // The orderly end: the event loop stops and the program ends.
    virtual void quitApplication() = 0;
    // The default close: ends every process started from the shell's own program file, this
    // one included. Tests replace it.
    virtual void terminateOwnProcesses() = 0;
};

} // namespace posshell::commands
