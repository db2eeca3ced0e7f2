// INI files: reading any file, then writing a key into it and reading the key back.
// The input is the file's bytes.

#include "fuzz_support.h"
#include "platform/inifile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace posshell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Every write replaces the file and syncs it: on tmpfs that costs nothing.
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/posshell-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/posshell-fuzz-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("fuzz.ini"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fuzz::fail();
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    platform::IniFile ini(path);
    const QString section = QStringLiteral("Section");
    for (const QString& key : {QStringLiteral("key"), QStringLiteral("中文"), QString()}) {
        if (ini.readString(section, key, QStringLiteral("d")).size() >
            platform::IniFile::MaxValueLength)
            fuzz::fail();
    }
    (void)ini.readInt(section, QStringLiteral("n"), -1);
    // Whatever the file held, a value written is the value read back.
    const QString value = QStringLiteral("v 值 1");
    if (!ini.writeString(section, QStringLiteral("key"), value))
        fuzz::fail();
    if (ini.readString(section, QStringLiteral("KEY")) != value)
        fuzz::fail();
    return 0;
}
