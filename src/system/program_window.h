#pragma once
// What the process, embedding and window-message commands need of the main window.

#include <QRect>
#include <QString>

#include <cstdint>

namespace posshell::system {

// Implemented by the application over TForm1; tests implement it over a plain window.
class ProgramWindow {
public:
    virtual ~ProgramWindow() = default;

    // The main window's X11 window (it is created when it does not exist yet); 0 when the
    // shell runs without an X11 display.
    virtual std::uint32_t nativeWindow() = 0;
    // The browser's client area, in the main window's coordinates: embedded programs live here.
    virtual QRect browserArea() = 0;
    // A modal box with an error icon and an OK button; returns when it is closed.
    virtual void showError(const QString& text, const QString& caption) = 0;
    // The orderly end: the event loop stops and the program ends, without the close handling.
    virtual void quitApplication() = 0;
};

} // namespace posshell::system
