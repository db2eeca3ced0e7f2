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
inline const QString FullScreenKey = QStringLiteral("full_screen");

// The start page server (scheme and host), a build setting.
QString startPageServer();
// start page server + "/pos.php?V=" + program version.
QString remotePageAddress();
// The page shipped with the program that says what to write into pos.ini (it is told where that
// file is), or remotePageAddress() when built with POSSHELL_REMOTE_DEFAULT_PAGE.
QString defaultPageAddress(const QString& posIniPath);
// Pages shipped with the program live under this address; they command nothing.
inline const QString StartPageAddress = QStringLiteral("qrc:/posshell/start.html");

struct Config {
    QString programFolder;
    QString userFolder;  // platform::userFolder(): kept across reboots, one per user
    QString posIniPath;  // pos.ini in the program folder
    QString qvIniPath;   // qv.ini in the user folder
    QString cachePath;   // program folder + "cache"
    QString cookiePath;  // user folder + "brisolhub": cookies, localStorage, IndexedDB
    QString pageAddress; // url of 系统设置; present but empty stays empty
    bool debug = false;  // 调试模式, a whole non-zero integer
    // web_security, non-zero integer: the browser's same-origin rule stays on. Off by default:
    // pages rely on reaching other origins, and then every frame is refused unless trusted.
    bool webSecurity = false;
    // full_screen, non-zero integer: the window starts full screen (a till's kiosk start).
    bool fullScreen = false;
    // Set at start-up after an abnormal end: the trusted page the shell was on, loaded instead
    // of pageAddress until a load of it fails.
    QString resumeAddress;
    QStringList commandLine; // the process's own arguments, argv[0] first, as started

    // Never throws: a pos.ini that cannot be read gives the defaults (and a warning).
    static Config load(const QStringList& commandLine);
};

} // namespace posshell::app
