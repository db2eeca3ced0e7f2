#include "app/config.h"

#include "platform/paths.h"

#include <QDir>

namespace posshell::app {

QString startPageServer()
{
    return QStringLiteral(POSSHELL_START_SERVER);
}

QString defaultPageAddress()
{
    return startPageServer() + QStringLiteral("/pos.php?V=") + ProgramVersion;
}

Config Config::load(const QStringList& commandLine)
{
    Config c;
    c.commandLine = commandLine;
    c.programFolder = platform::programFolder();
    c.tempFolder = platform::tempFolder();
    c.posIniPath = QDir(c.programFolder).filePath(platform::ProgramIniName);
    c.qvIniPath = QDir(c.tempFolder).filePath(QStringLiteral("qv.ini"));
    c.cachePath = QDir(c.programFolder).filePath(QStringLiteral("cache"));
    c.cookiePath = QDir(c.tempFolder).filePath(QStringLiteral("brisolhub"));
    platform::IniFile pos(c.posIniPath);
    c.pageAddress = pos.readString(SettingsSection, QStringLiteral("url"), defaultPageAddress());
    c.debug = pos.readInt(SettingsSection, QStringLiteral("调试模式"), 0) != 0;
    c.webSecurity = pos.readInt(SettingsSection, WebSecurityKey, 0) != 0;
    return c;
}

} // namespace posshell::app
