#pragma once
// The window and tray settings the page makes (console "初始化", "显示窗口", "隐藏窗口", the
// dialog window commands and dialog "初始化"), and the close and resize handling that uses them.

#include "bridge/console_channel.h"
#include "bridge/page.h"
#include "commands/window_control.h"

#include <QString>
#include <QStringList>

#include <functional>

class QCloseEvent;
class QWindowStateChangeEvent;

namespace posshell::commands {

class WindowSettings {
public:
    // closeEmbedded posts a close to the embedded program window when one is stored (may be
    // empty). control and page must outlive this object.
    WindowSettings(MainWindowControl& control, bridge::Page& page,
                   std::function<void()> closeEmbedded = {});

    // Console "初始化": every field, in table order; always removes the start-up cover.
    void initialize(const bridge::ConsoleMessage& msg);
    // Dialog "初始化": title (empty included) to the application, tray hint and caption.
    void initializeTitle(const QString& title);

    // "显示窗口", ShowMainForm, the tray's "显示" and double click: shown (normal or maximised
    // as it was, never minimised), raised and active.
    void showWindow();
    void hideWindow(); // "隐藏窗口"

    // Dialog "close", "还原窗口", "最大化窗口", "最小化窗口": as the window manager's choices.
    void close();
    void restore();
    void maximize();
    void minimize();

    // FormClose: accepts or ignores the event by the stored close action.
    void formClose(QCloseEvent* event);
    // FormResize: the window id to the resize template.
    void formResize();
    // A change of the window state: minimise to tray; a maximise the window manager made while
    // the page removed the maximise button is undone (window managers that keep the button).
    void windowStateChanged(const QWindowStateChangeEvent& change);

    const QString& closeAction() const { return closeAction_; }
    const QString& closeTemplate() const { return closeTemplate_; }
    const QString& resizeTemplate() const { return resizeTemplate_; }
    bool minimizeToTray() const { return minimizeToTray_; }

private:
    // Width/Height and ClientWidth/ClientHeight of console "初始化".
    void resizeWindow(const bridge::ConsoleMessage& msg);
    void setTitle(const QString& title);
    void setButtons(Qt::WindowFlags on, Qt::WindowFlags off);
    // Moves the window back inside the screen's available area after the page sized it.
    void keepOnScreen();

    MainWindowControl& control_;
    bridge::Page& page_;
    std::function<void()> closeEmbedded_;
    QString closeAction_;
    QString closeTemplate_;
    QString resizeTemplate_;
    bool minimizeToTray_ = false;
};

// The command-line parameter query's script: "pos_run('<version>',{p0:"..",..,p4:".."});" with
// p0 the program path and p1 to p4 the first four arguments (empty when absent), escaped.
QString posRunScript(const QString& version, const QString& programPath,
                     const QStringList& arguments);

} // namespace posshell::commands
