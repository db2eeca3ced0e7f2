#pragma once
// Binds the window, tray, clipboard, settings and diagnostics commands into the command
// channels and the main window's close, resize and shortcut events.

#include "bridge/console_channel.h"
#include "bridge/dialog_channel.h"
#include "bridge/page.h"
#include "commands/window_control.h"
#include "platform/inifile.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace posshell::commands {

// What the application hands over. The references must outlive the channels (the main window
// owns them all).
struct Environment {
    bridge::ConsoleChannel& console;
    bridge::DialogChannel& dialogs;
    bridge::Page& page;
    platform::IniFile& posIni; // pos.ini in the program folder
    platform::IniFile& qvIni;  // qv.ini in the user folder
    QString programPath;       // p0 of the parameter query: the executable's full path
    QStringList arguments;     // p1.. : the process's arguments after the program
    QString programVersion;    // first argument of pos_run
    QString tokenServer;       // start page server (scheme and host) of the token check
    // Posts a close to the embedded program window when one is stored; empty = none.
    std::function<void()> closeEmbeddedWindow;
};

// Binds console "初始化", "显示窗口", "隐藏窗口" and the parameter query; dialog "close",
// "还原窗口", "最大化窗口", "最小化窗口", "复制", "初始化", "写DIY_ini", "读DIY_ini", "写ini",
// "读ini", "打开文件" and the members 设置终端号 / 获取终端号; the close and resize handlers;
// Action43 (Ctrl+Shift+F12). The handlers share ownership of window. Throws
// std::invalid_argument when a name is already bound.
void bindCommands(const Environment& env, std::shared_ptr<MainWindowControl> window);

} // namespace posshell::commands
