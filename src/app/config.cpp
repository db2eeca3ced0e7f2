#include "app/config.h"

#include "platform/paths.h"

#include <QDebug>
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
    c.userFolder = platform::userFolder();
    c.posIniPath = QDir(c.programFolder).filePath(platform::ProgramIniName);
    c.qvIniPath = QDir(c.userFolder).filePath(QStringLiteral("qv.ini"));
    c.cachePath = QDir(c.programFolder).filePath(QStringLiteral("cache"));
    c.cookiePath = QDir(c.userFolder).filePath(QStringLiteral("brisolhub"));
    platform::IniFile pos(c.posIniPath);
    c.pageAddress = defaultPageAddress();
    try {
        c.pageAddress = pos.readString(SettingsSection, QStringLiteral("url"), c.pageAddress);
        c.debug = pos.readInt(SettingsSection, QStringLiteral("调试模式"), 0) != 0;
    } catch (const platform::IniFileError& e) {
        qWarning().noquote() << e.what();
    }
    return c;
}

} // namespace posshell::app
