#include "platform/paths.h"

#include <QDir>
#include <QFileInfo>

namespace posshell::platform {

QString executablePath()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString programFolder()
{
    QString home = qEnvironmentVariable("POSSHELL_HOME");
    if (!home.isEmpty())
        return QDir(home).absolutePath();
    return QFileInfo(executablePath()).absolutePath();
}

QString tempFolder()
{
    return QDir::tempPath();
}

} // namespace posshell::platform
