#include "app/window_return.h"

#include "platform/x11_windows.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindowStateChangeEvent>

#include <utility>

namespace posshell::app {
namespace {

constexpr Qt::WindowStates Kept = Qt::WindowMaximized | Qt::WindowFullScreen;

platform::x11::Display* display()
{
    return QGuiApplication::platformName() == QLatin1String("xcb")
               ? platform::x11::Display::instance()
               : nullptr;
}

} // namespace

WindowReturn::WindowReturn(QWidget* window) : QObject(window), window_(window)
{
    withdrawn_.setInterval(50);
    connect(&withdrawn_, &QTimer::timeout, this, &WindowReturn::withdrawnCheck);
    window_->installEventFilter(this);
}

bool WindowReturn::eventFilter(QObject* watched, QEvent* event)
{
    // Spontaneous show and hide events are the window manager's minimise and restore; only the
    // program's own hide and show are of interest here.
    if (watched == window_ && event->type() == QEvent::WindowStateChange && window_->isVisible())
        shownStateChanged(event);
    if (watched != window_ || event->spontaneous())
        return false;
    if (event->type() == QEvent::Hide) {
        hidden();
    } else if (event->type() == QEvent::Show) {
        // Sent before the toolkit maps the window.
        showing();
    } else if (event->type() == QEvent::WindowStateChange && !window_->isVisible()) {
        // The page maximising or restoring the hidden window decides how it comes back.
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        if ((change->oldState() ^ window_->windowState()) & Kept)
            state_ = window_->windowState() & Kept;
    }
    return false;
}

void WindowReturn::shownStateChanged(const QEvent* event)
{
    const Qt::WindowStates state = window_->windowState();
    // The program's own changes (the page's minimise keeps the maximised flag) and the window
    // manager's maximise are taken as they come.
    if (!event->spontaneous() || state.testFlag(Qt::WindowMaximized)) {
        maximized_ = state.testFlag(Qt::WindowMaximized);
        return;
    }
    if (state.testFlag(Qt::WindowMinimized) || !maximized_)
        return;
    // A restore through the window manager, or a moment of a minimise: told apart once the
    // window manager has settled.
    QTimer::singleShot(200, this, [this] {
        platform::x11::Display* x = display();
        const auto id = static_cast<platform::x11::WindowId>(window_->internalWinId());
        if (x && id && window_->isVisible() && !window_->isMinimized() && !x->isIconic(id) &&
            !x->hasNetWmState(id, "_NET_WM_STATE_MAXIMIZED_VERT"))
            maximized_ = false;
    });
}

void WindowReturn::hidden()
{
    state_ = window_->windowState() & Kept;
    if (maximized_)
        state_ |= Qt::WindowMaximized;
    // Only a minimised window (into the tray) has a minimise to leave behind; a window hidden
    // and shown at once (new window flags) is left to the toolkit.
    minimized_ = window_->windowState().testFlag(Qt::WindowMinimized);
    checks_ = 0;
    if (minimized_)
        withdrawn_.start();
}

void WindowReturn::withdrawnCheck()
{
    platform::x11::Display* x = display();
    const auto id = static_cast<platform::x11::WindowId>(window_->internalWinId());
    if (!x || !id || window_->isVisible() || ++checks_ > 60) {
        withdrawn_.stop();
        return;
    }
    if (!x->isReleased(id) || x->isViewable(id))
        return;
    withdrawn_.stop();
    x->clearIconicHint(id);
    x->setWithdrawnState(id, state_.testFlag(Qt::WindowMaximized),
                         state_.testFlag(Qt::WindowFullScreen));
}

void WindowReturn::showing()
{
    withdrawn_.stop();
    // Shown before the window manager let go of it, the window may have lost its state.
    const Qt::WindowStates state = window_->windowState();
    if ((state_ & Qt::WindowMaximized) && !(state & Kept))
        window_->setWindowState((state & ~Qt::WindowMinimized) | Qt::WindowMaximized);
    state_ = {};
    maximized_ = window_->windowState().testFlag(Qt::WindowMaximized);
    if (!std::exchange(minimized_, false) || window_->isMinimized())
        return;
    if (platform::x11::Display* x = display(); x && window_->internalWinId())
        x->prepareNormalMap(static_cast<platform::x11::WindowId>(window_->internalWinId()));
}

} // namespace posshell::app
