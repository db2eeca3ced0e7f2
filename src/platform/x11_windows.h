#pragma once
// Other programs' windows and registered messages on the X11 display: finding a process's
// top-level window by _NET_WM_PID, taking it into one of the shell's windows, moving it,
// asking it to close (WM_DELETE_WINDOW), message numbers as atoms and their broadcast as
// ClientMessage events. One connection of its own to $DISPLAY, opened on first use; window ids
// are the server's, so they are the same as the toolkit's. Main thread only.

#include <QByteArray>
#include <QRect>
#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace posshell::platform::x11 {

using WindowId = std::uint32_t;

// A registered message as it reaches a window.
struct ClientMessage {
    WindowId window = 0;     // the window it was sent to
    std::uint32_t type = 0;  // the message number (an atom)
    std::uint32_t data0 = 0; // the sender's window
};

// The ClientMessage in a native event of the toolkit's xcb platform (eventType
// "xcb_generic_event_t"), or nothing for any other event.
std::optional<ClientMessage> clientMessageOf(const QByteArray& eventType, void* message);

class Display {
public:
    // The display of $DISPLAY, or null when there is none (no X server, another platform).
    static Display* instance();
    ~Display();

    // The atom of name (same name, same number, in every program on the display); 0 for an
    // empty name or when the server refuses it.
    std::uint32_t internAtom(const QString& name);

    // The first top-level window (top of the stacking order first, hidden ones included, a
    // window manager's frames looked through) whose _NET_WM_PID is pid; 0 when none.
    // mappedOnly: only windows that are mapped.
    WindowId findProcessWindow(pid_t pid, bool mappedOnly = false);

    // Makes window a child of parent at (x, y), keeping its size; it is mapped unless hidden.
    // Sends the requests only: a window manager may still hold the window (see withdraw and
    // isEmbedded), so the caller confirms and tries again.
    void embed(WindowId window, WindowId parent, int x, int y, bool hidden = false);
    // Takes a top-level window out of the window manager's hands (ICCCM withdrawal: unmapped,
    // and the synthetic UnmapNotify a window manager waits for).
    void withdraw(WindowId window);
    // The window manager has let go of window: it sits directly on the root without WM_STATE
    // (or with WM_STATE withdrawn). True when no window manager ever held it.
    bool isReleased(WindowId window);
    // The X server's view of an embedding: window is a child of parent and, unless hidden,
    // mapped.
    bool isEmbedded(WindowId window, WindowId parent, bool hidden);
    // Mapped, with every ancestor mapped.
    bool isViewable(WindowId window);
    // Moves window, keeping its size and stacking place.
    void move(WindowId window, int x, int y);
    // Moves and sizes window.
    void setGeometry(WindowId window, const QRect& rect);
    // Asks the window to close: WM_DELETE_WINDOW when it takes part in that protocol, else the
    // window is destroyed. Does not wait.
    void requestClose(WindowId window);

    // The title-bar buttons and functions a window manager offers for window, as Motif hints
    // (which both window managers the tills use honour, and from which they compute
    // _NET_WM_ALLOWED_ACTIONS): move, resize and close always; minimise and maximise as given.
    void setFrameFunctions(WindowId window, bool minimize, bool maximize);
    // Asks the window manager to show, raise and focus window (_NET_ACTIVE_WINDOW, as a pager
    // does: window managers obey it even when they refuse an application's own request).
    void activate(WindowId window);
    // Whether window is on the workspace shown now (or on all of them, or there is no
    // workspace information).
    bool onCurrentWorkspace(WindowId window);
    // Removes state from the _NET_WM_STATE of a window that is not mapped (where the client,
    // not the window manager, keeps it): a window manager maps a window listed hidden minimised.
    // Returns once the server has carried it out, so that it precedes a map the toolkit asks
    // for next on its own connection.
    void removeNetWmState(WindowId window, const char* state);
    // Before a withdrawn window is mapped again as a normal window: the initial state in its
    // WM_HINTS becomes normal and _NET_WM_STATE_HIDDEN goes. Either makes a window manager take
    // the window back minimised, and the toolkit leaves the iconic hint of an earlier minimise
    // in place once the window manager's withdrawal has made it forget the minimise. Returns
    // once the server has carried it out (see removeNetWmState).
    void prepareNormalMap(WindowId window);
    // The initial state in the window's WM_HINTS becomes normal where it is iconic; for a window
    // just withdrawn, so that no later map (also one the toolkit makes before the window is
    // shown again) starts minimised.
    void clearIconicHint(WindowId window);
    // Asks the window manager to enter or leave the maximised state (_NET_WM_STATE, as a pager
    // does).
    void setMaximized(WindowId window, bool on);
    // Whether the window manager holds window minimised (WM_STATE iconic).
    bool isIconic(WindowId window);
    // For a window the window manager has withdrawn (where the client keeps _NET_WM_STATE, and
    // the toolkit reads its own state back from it): the state it is to be mapped with next,
    // maximised and full screen as given, never hidden.
    void setWithdrawnState(WindowId window, bool maximized, bool fullScreen);
    // The window the window manager holds active (_NET_ACTIVE_WINDOW), 0 when none.
    WindowId activeWindow();
    // Whether a window manager runs on the display (_NET_SUPPORTING_WM_CHECK).
    bool windowManagerRunning();
    // Whether the window manager lists state (for example "_NET_WM_STATE_HIDDEN") for window.
    bool hasNetWmState(WindowId window, const char* state);

    // Sends a ClientMessage of type to every top-level window (data: sender, 0). Returns how
    // many windows it went to. Waits for the server to take them, not for the receivers.
    int broadcast(std::uint32_t type, WindowId sender);

    // For tests and diagnostics: the window's geometry relative to its parent, its parent.
    std::optional<QRect> geometry(WindowId window);
    WindowId parentOf(WindowId window);
    // Whether the window still exists.
    bool exists(WindowId window);

private:
    struct Impl;
    explicit Display(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace posshell::platform::x11
