#pragma once
// The program's own INI file, pos.ini in the program folder, and the section in which the shell
// keeps its settings (page address, debug switch, trusted origins).

#include <QString>

namespace posshell::platform {

inline const QString ProgramIniName = QStringLiteral("pos.ini");
inline const QString SettingsSection = QStringLiteral("系统设置");

} // namespace posshell::platform
