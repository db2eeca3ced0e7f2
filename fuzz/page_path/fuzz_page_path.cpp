// Paths from the page ("C:\pos\a.db", "\data\x", "..\y") mapped to this system's files by the
// drive table that mapPagePath uses, with the table's own folder and pos.ini. The input is the
// path (UTF-8); bytes before a first NUL are the lines of pos.ini's [drives] section instead.
// Checks: only the documented errors; a drive path stays inside its drive's folder.

#include "fuzz_support.h"
#include "platform/inifile.h"
#include "platform/windows_paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace posshell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/posshell-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/posshell-fuzz-XXXXXX"));
    const QByteArray input = fuzz::bytes(data, size);
    const qsizetype nul = input.indexOf('\0');
    const QString posIni = dir.filePath(QStringLiteral("pos.ini"));
    {
        QFile f(posIni);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fuzz::fail();
        if (nul >= 0)
            f.write("[drives]\n" + input.left(nul) + "\n");
    }
    const QString path = QString::fromUtf8(nul < 0 ? input : input.mid(nul + 1));
    const platform::DriveTable table(dir.path(), posIni);

    QString local;
    try {
        local = table.map(path);
    } catch (const platform::PathError&) {
        return 0;
    } catch (const platform::IniFileError&) {
        return 0;
    }
    if (local.contains(QChar(u'\0')))
        fuzz::fail();
    if (path.isEmpty() || path.startsWith(QLatin1Char('/'))) {
        if (local != path)
            fuzz::fail();
        return 0;
    }
    if (local.contains(QLatin1Char('\\')))
        fuzz::fail();
    const QString p = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
    const bool drive = p.size() >= 2 && p[1] == QLatin1Char(':') && p[0].unicode() < 0x80 &&
                       p[0].isLetter();
    if (!drive && !p.startsWith(QLatin1Char('/'))) {
        if (local != p) // relative: relative still
            fuzz::fail();
        return 0;
    }
    // Inside the drive's folder: its root, then names without "." or "..".
    const QString root = table.root(drive ? p[0] : QChar(u'c'));
    if (!local.startsWith(root))
        fuzz::fail();
    for (const QString& name : local.mid(root.size()).split(QLatin1Char('/'))) {
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            fuzz::fail();
    }
    return 0;
}
