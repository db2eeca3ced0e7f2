#pragma once
// How the main window comes back after it was hidden (into the tray, by "隐藏窗口"): as it was
// when hidden, maximised included, and never minimised by a state left behind.
//
// A window manager withdrawing a hidden window removes its _NET_WM_STATE (or leaves it hidden),
// and the toolkit reads its own state back from there: it forgets the maximise, and it forgets
// the minimise or keeps it depending on which of the window manager's changes it reads first.
// Kept minimised, the toolkit maps the window as soon as the state is taken away, before it
// shows it (and maps it again then: a minimise in between is undone). Forgotten, it leaves the
// iconic initial state it wrote into WM_HINTS when the page minimised the window, and the
// window manager maps the window minimised, which hides it into the tray again at once. So once
// the window is withdrawn its _NET_WM_STATE is set to the state it is to come back with (the
// client's to set on a withdrawn window), and the hint is cleared: for a window hidden while
// minimised, as into the tray. Main thread only.

#include <QObject>
#include <QTimer>

class QWidget;

namespace posshell::app {

class WindowReturn : public QObject {
public:
    // window: the main window, also this object's parent.
    explicit WindowReturn(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The window's state changed while it is shown: whether it is maximised, as the page and
    // the window manager left it (not as the toolkit reads it back in the middle of a
    // minimise, when some window managers list the maximise only after the hidden state).
    void shownStateChanged(const QEvent* event);
    void hidden();
    void withdrawnCheck();
    void showing();

    QWidget* window_;
    Qt::WindowStates state_; // maximised and full screen as when hidden
    bool maximized_ = false; // while shown
    bool minimized_ = false; // when hidden
    QTimer withdrawn_;       // waits for the window manager to let go of the hidden window
    int checks_ = 0;
};

} // namespace posshell::app
