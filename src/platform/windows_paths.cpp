#include "platform/windows_paths.h"

#include "platform/inifile.h"
#include "platform/paths.h"
#include "platform/program_ini.h"

#include <QDir>
#include <QStringList>

namespace posshell::platform {
namespace {

bool isDriveLetter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z');
}

// rest's names below the root, with "." dropped and ".." taking back one name at most to the
// root, as Windows resolves them.
QString resolveBelowRoot(const QString& rest)
{
    QStringList names;
    for (const QString& name : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (name == QLatin1String("."))
            continue;
        if (name == QLatin1String("..")) {
            if (!names.isEmpty())
                names.removeLast();
            continue;
        }
        names << name;
    }
    return names.join(QLatin1Char('/'));
}

} // namespace

DriveTable::DriveTable(QString programFolder, QString posIniPath)
    : programFolder_(std::move(programFolder)), posIniPath_(std::move(posIniPath))
{}

DriveTable DriveTable::program()
{
    const QString folder = programFolder();
    return DriveTable(folder, QDir(folder).filePath(ProgramIniName));
}

QString DriveTable::root(QChar letter) const
{
    bool isDefault = false;
    return root(letter, &isDefault);
}

QString DriveTable::root(QChar letter, bool* isDefault) const
{
    if (!isDriveLetter(letter))
        return {};
    const QString lower = letter.toLower();
    const QString set = IniFile(posIniPath_).readString(DrivesSection, lower);
    *isDefault = set.isEmpty();
    const QString folder = *isDefault ? QStringLiteral("drive_") + lower : set;
    return QDir::cleanPath(QDir(programFolder_).absoluteFilePath(folder));
}

QString DriveTable::map(const QString& pagePath) const
{
    // The system cuts a name at its first NUL ("a.txt\0.png" would reach a.txt); a folder set in
    // pos.ini could bring one in too, so the mapped path is checked as well.
    const QChar nul(u'\0');
    if (pagePath.contains(nul))
        throw PathError("the path holds a NUL character");
    QString local = mapNamed(pagePath);
    if (local.contains(nul))
        throw PathError("the path holds a NUL character");
    return local;
}

QString DriveTable::mapNamed(const QString& pagePath) const
{
    if (pagePath.isEmpty() || pagePath.startsWith(QLatin1Char('/')))
        return pagePath;
    QString p = pagePath;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (p.startsWith(QLatin1String("//")))
        throw PathError((QStringLiteral("network (UNC) paths are not supported here: ") + pagePath)
                            .toStdString());
    QChar letter;
    QString rest;
    if (p.size() >= 2 && p[1] == QLatin1Char(':') && isDriveLetter(p[0])) {
        letter = p[0];
        rest = p.mid(2);
    } else if (p.startsWith(QLatin1Char('/'))) {
        letter = QLatin1Char('c');
        rest = p;
    } else {
        return p;
    }
    bool isDefault = false;
    const QString drive = root(letter, &isDefault);
    const QString below = resolveBelowRoot(rest);
    // Only the default folder is made: a folder set in pos.ini that is missing (a disk not
    // mounted) must fail, not fill the disk underneath.
    if (isDefault && !QDir(drive).exists())
        QDir().mkpath(drive);
    return below.isEmpty() ? drive : drive + QLatin1Char('/') + below;
}

QString mapPagePath(const QString& pagePath)
{
    return DriveTable::program().map(pagePath);
}

} // namespace posshell::platform
