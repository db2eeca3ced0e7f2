#include "commands/window_settings.h"

#include "bridge/textops.h"
#include "commands/names.h"

#include <QCloseEvent>
#include <QDebug>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QWindowStateChangeEvent>

#include <algorithm>

namespace posshell::commands {
namespace {

// Sizes read as the integer they hold; anything else is 0.
int intField(const bridge::ConsoleMessage& msg, const QString& key)
{
    bool ok = false;
    int v = msg.field(key).toInt(&ok);
    return ok ? v : 0;
}

// A requested size as a widget size: negative is 0, beyond Qt's largest widget is the largest.
int widgetSize(qint64 v)
{
    return static_cast<int>(std::clamp<qint64>(v, 0, QWIDGETSIZE_MAX));
}

// The buttons a window has before the page customises them.
constexpr Qt::WindowFlags DefaultButtons = Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                           Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;

} // namespace

void MainWindowControl::undoMaximize()
{
    window().setWindowState(window().windowState() & ~Qt::WindowMaximized);
}

void MainWindowControl::bringToFront()
{
    window().raise();
    window().activateWindow();
}

WindowSettings::WindowSettings(MainWindowControl& control, bridge::Page& page,
                               std::function<void()> closeEmbedded)
    : control_(control), page_(page), closeEmbedded_(std::move(closeEmbedded))
{}

void WindowSettings::setTitle(const QString& title)
{
    // Equal texts keep the platform from appending the application name to the caption.
    QGuiApplication::setApplicationDisplayName(title);
    control_.window().setWindowTitle(title);
}

void WindowSettings::setButtons(Qt::WindowFlags on, Qt::WindowFlags off)
{
    QMainWindow& w = control_.window();
    Qt::WindowFlags flags = w.windowFlags();
    if (!flags.testFlag(Qt::CustomizeWindowHint))
        flags |= Qt::CustomizeWindowHint | DefaultButtons;
    flags = (flags | on) & ~off;
    if (flags == w.windowFlags())
        return;
    // New flags recreate the native window, which hides it and forgets its state: the normal
    // geometry and the state are put back, so that "还原" still finds the normal size.
    const bool visible = w.isVisible();
    const Qt::WindowStates state = w.windowState();
    const QRect normal = w.normalGeometry();
    w.setWindowFlags(flags);
    // The native window comes back normal, and its state is set again once it is mapped: set
    // while it is unmapped, the toolkit loses track of it and a later restore does nothing.
    w.setWindowState(Qt::WindowNoState);
    if (normal.isValid())
        w.setGeometry(normal);
    const bool minimize = flags.testFlag(Qt::WindowMinimizeButtonHint);
    const bool maximize = flags.testFlag(Qt::WindowMaximizeButtonHint);
    control_.setFrameFunctions(minimize, maximize);
    if (visible)
        w.show();
    w.setWindowState(state);
    control_.setFrameFunctions(minimize, maximize);
}

void WindowSettings::keepOnScreen()
{
    // Sizes grow a window from its top-left corner: it moves back inside the screen's free area
    // (without the panels) where it fits, keeping its size; a window larger than the area keeps
    // its top-left corner in it, so the title bar stays reachable.
    QMainWindow& w = control_.window();
    const QScreen* screen = w.screen();
    if (!screen || w.isFullScreen() || w.isMaximized())
        return;
    const QRect area = screen->availableGeometry();
    const QRect frame = w.frameGeometry();
    const QMargins margins(w.geometry().left() - frame.left(), w.geometry().top() - frame.top(),
                           frame.right() - w.geometry().right(),
                           frame.bottom() - w.geometry().bottom());
    const QSize outer = w.size().grownBy(margins);
    int x = std::min(frame.x(), area.x() + area.width() - outer.width());
    int y = std::min(frame.y(), area.y() + area.height() - outer.height());
    x = std::max(x, area.x());
    y = std::max(y, area.y());
    if (x != frame.x() || y != frame.y())
        w.move(x, y);
}

void WindowSettings::initialize(const bridge::ConsoleMessage& msg)
{
    QMainWindow& w = control_.window();
    auto flag = [&](const QString& key) { return msg.field(key) == text::FlagOn; };
    auto keep = [&](const QString& key, QString& stored) {
        QString v = msg.field(key);
        if (!v.isEmpty())
            stored = v;
    };

    if (QString title = msg.field(field::Title); !title.isEmpty())
        setTitle(title);
    keep(field::CloseAction, closeAction_);
    keep(field::CloseEvent, closeTemplate_);
    keep(field::ResizeEvent, resizeTemplate_);
    if (QString t = msg.field(field::TrayIconText); !t.isEmpty())
        control_.setTrayText(t);
    if (QString t = msg.field(field::TrayIconHint); !t.isEmpty())
        control_.setTrayHint(t);
    if (flag(field::HideMainForm))
        hideWindow();
    if (flag(field::ShowMainForm))
        showWindow();
    if (flag(field::ShowHint))
        control_.setTrayShowHint(true);
    if (flag(field::HideHint))
        control_.setTrayShowHint(false);
    if (flag(field::IconVisible))
        control_.setTrayVisible(true);
    if (flag(field::MinimizeToTray))
        minimizeToTray_ = true;
    if (flag(field::MaximizeHide))
        setButtons({}, Qt::WindowMaximizeButtonHint);
    if (flag(field::MinimizeHide))
        setButtons({}, Qt::WindowMinimizeButtonHint);
    if (flag(field::BorderIcons))
        setButtons(Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint, {});
    control_.hideCover();

    // A till's kiosk window (full_screen in pos.ini) keeps the whole screen: pages written for
    // a windowed till size their window, and without a window manager the size would win. The
    // sizes apply again once the page restores the window ("wsNormal").
    if (!w.isFullScreen()) {
        resizeWindow(msg);
        keepOnScreen();
    }

    const QString state = msg.field(field::WindowState);
    if (state == text::WsMaximized)
        w.setWindowState((w.windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
    else if (state == text::WsMinimized)
        w.setWindowState(w.windowState() | Qt::WindowMinimized);
    else if (state == text::WsNormal)
        w.setWindowState(Qt::WindowNoState);
}

void WindowSettings::resizeWindow(const bridge::ConsoleMessage& msg)
{
    QMainWindow& w = control_.window();
    // Width and Height count the window frame; ClientWidth and ClientHeight do not. Sums and
    // differences are taken in 64 bits: any two integers the page sends must not overflow.
    const qint64 height = intField(msg, field::Height);
    const qint64 width = intField(msg, field::Width);
    if (height + width != 0) {
        const int frameW = w.frameGeometry().width() - w.geometry().width();
        const int frameH = w.frameGeometry().height() - w.geometry().height();
        w.resize(widgetSize(width - frameW), w.height());
        w.resize(w.width(), widgetSize(height - frameH));
    }
    const qint64 clientWidth = intField(msg, field::ClientWidth);
    const qint64 clientHeight = intField(msg, field::ClientHeight);
    if (clientWidth + clientHeight != 0) {
        w.resize(widgetSize(clientWidth), w.height());
        w.resize(w.width(), widgetSize(clientHeight));
    }
}

void WindowSettings::initializeTitle(const QString& title)
{
    QGuiApplication::setApplicationDisplayName(title);
    control_.setTrayHint(title);
    control_.window().setWindowTitle(title);
    control_.hideCover();
}

void WindowSettings::showWindow()
{
    // Out of the minimised state before it is mapped: a window mapped while still marked
    // minimised comes back as an icon. A maximised window stays maximised.
    QMainWindow& w = control_.window();
    qInfo() << "showing the window; state" << w.windowState() << "visible" << w.isVisible();
    const bool wasHidden = !w.isVisible();
    if (wasHidden)
        control_.prepareToShow();
    if (w.windowState().testFlag(Qt::WindowMinimized))
        w.setWindowState(w.windowState() & ~Qt::WindowMinimized);
    w.show();
    if (wasHidden && w.isMaximized())
        control_.keepMaximized();
    control_.bringToFront();
}

void WindowSettings::hideWindow()
{
    control_.window().hide();
}

void WindowSettings::close()
{
    control_.window().close();
}

void WindowSettings::restore()
{
    // As the system menu's Restore: a minimised window returns to its former state, a
    // maximised one to its normal size.
    QMainWindow& w = control_.window();
    Qt::WindowStates s = w.windowState();
    if (s.testFlag(Qt::WindowMinimized))
        s &= ~Qt::WindowMinimized;
    else
        s &= ~(Qt::WindowMaximized | Qt::WindowFullScreen);
    w.setWindowState(s);
    if (!w.isVisible())
        w.show();
}

void WindowSettings::maximize()
{
    QMainWindow& w = control_.window();
    w.setWindowState((w.windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
    if (!w.isVisible())
        w.show();
}

void WindowSettings::minimize()
{
    QMainWindow& w = control_.window();
    w.setWindowState(w.windowState() | Qt::WindowMinimized);
}

void WindowSettings::windowStateChanged(const QWindowStateChangeEvent& change)
{
    QMainWindow& w = control_.window();
    const bool maximizeOffered = !w.windowFlags().testFlag(Qt::CustomizeWindowHint) ||
                                 w.windowFlags().testFlag(Qt::WindowMaximizeButtonHint);
    if (change.spontaneous() && !maximizeOffered && w.isMaximized() &&
        !change.oldState().testFlag(Qt::WindowMaximized)) {
        qInfo() << "maximised by the window manager without a maximise button: undone";
        control_.undoMaximize();
        return;
    }
    // Hidden only when the tray icon can bring it back, and only for a real minimise.
    if (!minimizeToTray_ || !w.isVisible() || !w.windowState().testFlag(Qt::WindowMinimized) ||
        !control_.trayShown())
        return;
    control_.whenMinimized([this] {
        QMainWindow& window = control_.window();
        if (window.isVisible() && window.windowState().testFlag(Qt::WindowMinimized) &&
            control_.trayShown()) {
            qInfo() << "minimised: hidden into the tray";
            window.hide();
        }
    });
}

void WindowSettings::formClose(QCloseEvent* event)
{
    control_.setTrayShowHint(false);
    control_.setTrayVisible(false);
    if (!closeTemplate_.isEmpty())
        page_.sendResultToPage(closeTemplate_, bridge::Page::Placeholder, closeAction_,
                               text::CloseVariable);
    if (closeAction_ == text::CaNone) {
        qInfo() << "close refused (caNone)";
        event->ignore();
        return;
    }
    // Every close that goes ahead asks the embedded program to close: its window is a child of
    // the main window and goes with it.
    if (closeEmbedded_)
        closeEmbedded_();
    if (closeAction_ != text::CaHide && closeAction_ != text::CaFree &&
        closeAction_ != text::CaMinimize)
        control_.terminateOwnProcesses();
    qInfo() << "closing the shell";
    event->accept();
    control_.quitApplication();
}

void WindowSettings::formResize()
{
    if (resizeTemplate_.isEmpty())
        return;
    const QString id = QString::number(control_.window().winId());
    // A window event calls the page back after the command running now, like every other.
    page_.commands().post([this, tmpl = resizeTemplate_, id] {
        page_.sendResultToPage(tmpl, bridge::Page::Placeholder, id, text::ResizeVariable);
    });
}

QString posRunScript(const QString& version, const QString& programPath,
                     const QStringList& arguments)
{
    QString object = QStringLiteral("{p0:\"") + bridge::escapeForScript(programPath);
    for (int i = 1; i <= 4; ++i) {
        const QString p = i - 1 < arguments.size() ? arguments[i - 1] : QString();
        object += QStringLiteral("\",p") + QString::number(i) + QStringLiteral(":\"") +
                  bridge::escapeForScript(p);
    }
    object += QStringLiteral("\"}");
    return QStringLiteral("pos_run('") + version + QStringLiteral("',") + object +
           QStringLiteral(");");
}

} // namespace posshell::commands
