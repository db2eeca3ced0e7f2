#pragma once
// The dialog commands on the clipboard, INI settings, the terminal number and opening files.
// Each reads its members by exact name (bridge::JsonCommand) and ends silently on failure.

#include "bridge/dialog_channel.h"
#include "platform/inifile.h"

#include <QString>

namespace posshell::commands {

// "复制": 内容 to the clipboard, then 事件_复制回调 unchanged when given.
void copyToClipboard(const bridge::JsonCommand& command);

// "写DIY_ini" / "读DIY_ini": the INI file named by member file (a page path, mapped by
// platform::mapPagePath), used for this command only. A read of a file that is not a regular
// file or is too big ends the command without an answer.
void writeDiyIni(const bridge::JsonCommand& command);
void readDiyIni(const bridge::JsonCommand& command);

// "写ini" / "读ini" on pos.ini; "读ini" puts the value into the template 值 as script literal
// content (bridge::escapeForScript), as 获取终端号 does with the terminal number.
void writeIni(const bridge::JsonCommand& command, platform::IniFile& posIni);
void readIni(const bridge::JsonCommand& command, const platform::IniFile& posIni);

// Members 设置终端号 / 获取终端号 on qv.ini, section 终端设置, key 终端号.
void setTerminalNumber(const QString& number, platform::IniFile& qvIni);
void getTerminalNumber(const QString& callback, const platform::IniFile& qvIni, bridge::Page& page);

// How "打开文件" opened its target.
enum class OpenedAs {
    Nothing,  // empty or not found: fails silently
    Program,  // an executable file, started directly with its parameters (no shell)
    Document, // a file or folder, handed to the desktop's opener
    Address,  // an address with a scheme, handed to the desktop's opener
};
// "打开文件": target is a program, document, folder or address (a path is a page path, mapped
// by platform::mapPagePath); parameters are split into words the Windows way and passed to a
// program only.
OpenedAs openFile(const QString& target, const QString& parameters);

} // namespace posshell::commands
