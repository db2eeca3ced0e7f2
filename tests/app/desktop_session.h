#pragma once
// A till's desktop for one test: its own Xvfb (a free display number chosen by the server
// itself), a real window manager and an X11 system tray, and a connection that reads the X
// server's own view of the windows (_NET_WM_STATE, WM_STATE, map state, geometry, the tray's
// embedded icons) and sends what a user's window manager would (minimise, close, workspaces).

#include <QByteArray>
#include <QRect>
#include <QString>
#include <QStringList>

#include <xcb/xcb.h>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace posshell::test {

// Runs a program with DISPLAY set; its output goes to logFile (appended).
pid_t spawnOnDisplay(const QStringList& argv, const QString& display, const QString& logFile,
                     const QStringList& extraEnv = {});
// Ends a program started here: SIGTERM, then SIGKILL after two seconds.
void endProgram(pid_t pid);
// The exit status of pid once it ended within ms (1000 + status for an exit, the signal
// number for a signal), or -1 when it still runs.
int waitForEnd(pid_t pid, int ms);
// Polls done every 20 ms, keeping the test's own event loop running, for at most ms.
bool eventually(const std::function<bool()>& done, int ms = 20000);

class DesktopSession {
public:
    // wm: "openbox" or "xfwm4". available() says whether everything started.
    DesktopSession(const QString& wm, const QString& logFile);
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    bool available() const { return available_; }
    const QString& why() const { return why_; }
    const QString& display() const { return display_; }
    pid_t trayPid() const { return tray_; }

    // The client window whose _NET_WM_NAME is title, 0 when none.
    xcb_window_t windowByTitle(const QString& title);
    // Atom names in the window's _NET_WM_STATE / _NET_WM_ALLOWED_ACTIONS.
    QStringList netWmState(xcb_window_t w);
    QStringList allowedActions(xcb_window_t w);
    // WM_STATE: 1 normal, 3 iconic, 0 withdrawn (also when absent).
    int wmState(xcb_window_t w);
    bool viewable(xcb_window_t w);
    xcb_window_t parentOf(xcb_window_t w);
    xcb_window_t activeWindow();
    // The window's area on the screen, and with the window manager's frame around it.
    QRect rootGeometry(xcb_window_t w);
    QRect frameGeometry(xcb_window_t w);
    QRect workArea();
    QRect screen() const { return QRect(0, 0, 1280, 1024); }
    int workspaces();
    // Whether a window of process pid is mapped inside the tray (an embedded icon); its place.
    QRect trayIconOf(pid_t pid);
    // Whether another client holds the keyboard (a grab by the shell).
    bool keyboardGrabbedByOther();

    // What a user does through the window manager.
    void minimize(xcb_window_t w);     // WM_CHANGE_STATE iconic (the title bar's button)
    void requestClose(xcb_window_t w); // _NET_CLOSE_WINDOW (the close button)
    void switchWorkspace(int n);       // _NET_CURRENT_DESKTOP (a pager, a key)
    void maximize(xcb_window_t w);     // _NET_WM_STATE: both maximised states (the button)
    bool isOpenbox() const { return wmName_ == QLatin1String("openbox"); }
    // Pointer and keys through XTEST (xdotool).
    bool xdotool(const QStringList& args);

private:
    xcb_atom_t atom(const char* name);
    std::vector<std::uint32_t> values(xcb_window_t w, xcb_atom_t prop);
    QByteArray bytes(xcb_window_t w, xcb_atom_t prop);
    QString atomName(xcb_atom_t a);
    std::vector<xcb_window_t> children(xcb_window_t w);
    void sendToRoot(xcb_window_t w, const char* type, std::uint32_t d0, std::uint32_t d1 = 0,
                    std::uint32_t d2 = 0);
    bool selectionOwned(const char* selection);

    QString logFile_;
    QString wmName_;
    pid_t xvfb_ = 0;
    pid_t wm_ = 0;
    pid_t tray_ = 0;
    QString display_;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
    bool available_ = false;
    QString why_;
};

} // namespace posshell::test
