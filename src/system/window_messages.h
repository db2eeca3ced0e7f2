#pragma once
// Registered window messages: a name becomes a number shared by every program on the display
// (an X11 atom); "SendWindowMessage" sends it to every top-level window as a ClientMessage; the
// main window's message hook swallows the registered number and runs the page's template.
//
//   "RegisterWindowMessage"  mes_id (name), WndProc (template; empty = no callback). Answers
//                            the number (0 when the name is empty or there is no display) when
//                            return is not empty. Names of the X11 and window-manager protocols
//                            (see isReservedName) are refused with 0: the hook would swallow the
//                            window manager's own messages to the main window.
//   "GetWindowMessageId"     answers the stored number when return is not empty ("0" at start).
//   "SendWindowMessage"      mes_id: the number in decimal; anything else fails the command
//                            before anything is sent. The broadcast does not wait for the
//                            receivers (X11 has no delivery acknowledgement), so a window that
//                            never reads its events cannot hold the shell.
// The hook delivers the number through SendResultToPage with the template, "[val]" and the
// variable tmp_WndProc_id, from the event loop (never inside another command's answer).

#include "bridge/console_channel.h"

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

namespace posshell::system {

class ProgramWindow;

class WindowMessages : private QAbstractNativeEventFilter {
public:
    static inline const QString Variable = QStringLiteral("tmp_WndProc_id");

    // window may be null (no main window: nothing arrives, nothing is sent).
    WindowMessages(bridge::Page& page, ProgramWindow* window);
    ~WindowMessages() override;

    // Binds the three commands and starts looking at the main window's events.
    void bind(bridge::ConsoleChannel& console);

    std::uint32_t registeredMessage() const { return message_; }

    // Names that X11, the toolkit and window managers use for their own messages and
    // properties: "WM_" (WM_PROTOCOLS, WM_CHANGE_STATE...), "_NET_", "_XEMBED", "_MOTIF_",
    // "_QT_", "_GTK_", "_KDE_", "Xdnd", "MANAGER", "UTF8_STRING".
    static bool isReservedName(const QString& name);

private:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
    void arrived(std::uint32_t number, const QString& tmpl);

    bridge::Page& page_;
    ProgramWindow* window_;
    std::uint32_t message_ = 0;
    QString template_;
    bool installed_ = false;
    QObject context_; // queued deliveries die with this object
};

} // namespace posshell::system
