#pragma once
// What start-up reads before the window exists: folders, the two INI files, the page address.

#include "platform/inifile.h"
#include "platform/program_ini.h"

#include <QString>
#include <QStringList>

namespace posshell::app {

inline const QString ProgramVersion = QStringLiteral("20230605");
inline const QString ApplicationTitle = QStringLiteral("...");
using platform::SettingsSection;
inline const QString WebSecurityKey = QStringLiteral("web_security");

// The start page server (scheme and host), a build setting.
QString startPageServer();
// start page server + "/pos.php?V=" + program version.
QString defaultPageAddress();

struct Config {
    QString programFolder;
    QString tempFolder;
    QString posIniPath;  // pos.ini in the program folder
    QString qvIniPath;   // qv.ini in the temporary folder
    QString cachePath;   // program folder + "cache"
    QString cookiePath;  // temporary folder + "brisolhub"
    QString pageAddress; // url of 系统设置; present but empty stays empty
    bool debug = false;  // 调试模式, non-zero integer
    // web_security, non-zero integer: the browser's same-origin rule stays on. Off by default:
    // pages rely on reaching other origins, and then every frame is refused unless trusted.
    bool webSecurity = false;
    QStringList commandLine; // the process's own arguments, argv[0] first, as started

    static Config load(const QStringList& commandLine);
};

} // namespace posshell::app
