#include "app/config.h"

#include "platform/paths.h"

#include <QDebug>
#include <QDir>
#include <QUrl>
#include <QUrlQuery>

namespace posshell::app {

QString startPageServer()
{
    return QStringLiteral(POSSHELL_START_SERVER);
}

QString remotePageAddress()
{
    return startPageServer() + QStringLiteral("/pos.php?V=") + ProgramVersion;
}

QString defaultPageAddress(const QString& posIniPath)
{
#ifdef POSSHELL_REMOTE_DEFAULT_PAGE
    Q_UNUSED(posIniPath);
    return remotePageAddress();
#else
    QUrl start(StartPageAddress);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("ini"),
                       QString::fromUtf8(QUrl::toPercentEncoding(posIniPath)));
    start.setQuery(query);
    return start.toString(QUrl::FullyEncoded);
#endif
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
    c.pageAddress = defaultPageAddress(c.posIniPath);
    try {
        c.pageAddress = pos.readString(SettingsSection, QStringLiteral("url"), c.pageAddress);
        // A whole integer, as the value is read as a number: "1abc" is not one and leaves it off.
        bool isInteger = false;
        const int debug =
            pos.readString(SettingsSection, QStringLiteral("调试模式")).trimmed().toInt(&isInteger);
        c.debug = isInteger && debug != 0;
        c.webSecurity = pos.readInt(SettingsSection, WebSecurityKey, 0) != 0;
        c.fullScreen = pos.readInt(SettingsSection, FullScreenKey, 0) != 0;
        // Said because a file saved in another encoding than the Windows tills' GBK is a
        // common cause of settings that seem to be ignored.
        if (const QString encoding = pos.encodingName(); encoding != QLatin1String("GBK"))
            qInfo().noquote() << "pos.ini" << c.posIniPath << "read as" << encoding;
    } catch (const platform::IniFileError& e) {
        qWarning().noquote() << e.what();
    }
    return c;
}

} // namespace posshell::app
