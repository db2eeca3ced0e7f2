/*
 * Name constants shared by the commands: the fields read from console messages, the members read
 * from dialog commands, and fixed texts compared with or written to the page, the INI files and
 * the token check. Each is an inline const variable, so every translation unit uses one single
 * object.
 */
#pragma once
// Field and member names of the window, clipboard, settings and diagnostics commands; the
// command names themselves are in bridge/protocol.h.

#include <QString>

namespace posshell::commands {

namespace field {
// Console "初始化", in the order they are applied.
inline const QString Title = QStringLiteral("标题");
inline const QString CloseAction = QStringLiteral("CloseAction");
inline const QString CloseEvent = QStringLiteral("CloseEvent");
inline const QString ResizeEvent = QStringLiteral("ResizeEvent");
inline const QString TrayIconText = QStringLiteral("TrayIconText");
inline const QString TrayIconHint = QStringLiteral("TrayIconHint");
inline const QString HideMainForm = QStringLiteral("HideMainForm");
inline const QString ShowMainForm = QStringLiteral("ShowMainForm");
inline const QString ShowHint = QStringLiteral("ShowHint");
inline const QString HideHint = QStringLiteral("HideHint");
inline const QString IconVisible = QStringLiteral("IconVisible");
inline const QString MinimizeToTray = QStringLiteral("MinimizeToTray");
inline const QString MaximizeHide = QStringLiteral("Maximize_hide");
inline const QString MinimizeHide = QStringLiteral("Minimize_hide");
inline const QString BorderIcons = QStringLiteral("BorderIcons");
inline const QString Height = QStringLiteral("Height");
inline const QString Width = QStringLiteral("Width");
inline const QString ClientWidth = QStringLiteral("ClientWidth");
inline const QString ClientHeight = QStringLiteral("ClientHeight");
inline const QString WindowState = QStringLiteral("WindowState");
// Token check reply.
inline const QString Code = QStringLiteral("code");
} // namespace field

namespace member {
// Member names are char literals, passed to JsonCommand::str as they stand.
inline const char* const Title = "标题";
inline const char* const Content = "内容";
// Read by copyToClipboard; when not empty, its script runs after the text is set.
inline const char* const CopyCallback = "事件_复制回调";
// The INI path of 写DIY_ini and 读DIY_ini, mapped by mapPagePath before use.
inline const char* const File = "file";
inline const char* const Section = "节点";
inline const char* const Key = "键";
// For the INI read commands this member holds the answer template rather than a value.
inline const char* const Value = "值";
// openFile's target; Parameters below is its command line, split by splitCommandLine.
inline const char* const FileName = "文件名";
inline const char* const Parameters = "参数";
} // namespace member

namespace text {
// The only "code" value that tokenAccepted takes as success.
inline const QString FlagOn = QStringLiteral("1");
inline const QString CaNone = QStringLiteral("caNone");
inline const QString CaHide = QStringLiteral("caHide");
inline const QString CaFree = QStringLiteral("caFree");
inline const QString CaMinimize = QStringLiteral("caMinimize");
inline const QString WsMaximized = QStringLiteral("wsMaximized");
inline const QString WsMinimized = QStringLiteral("wsMinimized");
inline const QString WsNormal = QStringLiteral("wsNormal");
inline const QString CloseVariable = QStringLiteral("tmp_CloseAction");
inline const QString ResizeVariable = QStringLiteral("tmp_Resize");
// Section and key in qv.ini under which 设置终端号 stores the terminal number and 获取终端号 reads it.
inline const QString TerminalSection = QStringLiteral("终端设置");
inline const QString TerminalKey = QStringLiteral("终端号");
// Caption and prompt of openConsole's input box; the prompt's trailing blanks are part of the
// text.
inline const QString DebugCaption = QStringLiteral("程序调试");
inline const QString TokenPrompt = QStringLiteral("请输入Token         ");
// Shown by openConsole when the server refuses the token.
inline const QString InvalidToken = QStringLiteral("无效Token");
// Put between the server and the percent-encoded token by tokenCheckUrl.
inline const QString TokenCheckPath = QStringLiteral("/token_check.php?token=");
// pos.ini, section 系统设置: further origins whose pages may command the shell.
} // namespace text

} // namespace posshell::commands
