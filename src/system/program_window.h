#pragma once
// What the process, embedding and window-message commands need of the main window.

#include "bridge/host.h"

#include <cstdint>

namespace posshell::system {

// Implemented by the application over TForm1; tests implement it over a plain window. The
// browser's area (embedded programs live there) and the error box come from the host.
class ProgramWindow : public bridge::Host {
public:
    // The main window's X11 window (it is created when it does not exist yet); 0 when the
    // shell runs without an X11 display.
    virtual std::uint32_t nativeWindow() = 0;
    // The orderly end: the event loop stops and the program ends, without the close handling.
    virtual void quitApplication() = 0;
};

} // namespace posshell::system
