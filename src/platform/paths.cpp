/*
 * Resolves the shell's folders from environment variables, falling back to the executable's own
 * folder, the XDG state location under the home folder, and Qt's temporary path.
 */
#include "platform/paths.h"

#include <QDir>
#include <QFileInfo>

namespace posshell::platform {

QString executablePath()
{
    // canonicalFilePath resolves the /proc link to the real executable file and gives an empty
    // text if it cannot be resolved.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString programFolder()
{
    QString home = qEnvironmentVariable("POSSHELL_HOME");
    if (!home.isEmpty())
        return QDir(home).absolutePath();
    return QFileInfo(executablePath()).absolutePath();
}

QString userFolder()
{
    const QString own = qEnvironmentVariable("POSSHELL_STATE_DIR");
    if (!own.isEmpty())
        return QDir::cleanPath(QDir(own).absolutePath());
    // A relative XDG_STATE_HOME is invalid and ignored, as the base directory rules say.
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    const QString base =
        QDir::isAbsolutePath(state) ? state : QDir::homePath() + QStringLiteral("/.local/state");
    return QDir::cleanPath(base + QStringLiteral("/posshell"));
}

QString tempFolder()
{
    return QDir::tempPath();
}

} // namespace posshell::platform
