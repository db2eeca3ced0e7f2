#pragma once
// Paths as pages written for the Windows tills pass them ("C:\pos\x.ini", "D:\data\a.db",
// "data\a.db") mapped to this system's files. Every command that takes a path from the page
// maps it through mapPagePath before touching the file system.

#include <QString>

#include <stdexcept>

namespace posshell::platform {

// A path that has no meaning here (a UNC path); what() is a message fit for the user.
class PathError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The pos.ini section whose keys A..Z (any case) name the folder a drive letter stands for.
inline const QString DrivesSection = QStringLiteral("drives");

// The drive letters of the Windows tills as folders: drive X is <program folder>/drive_x/ unless
// pos.ini's [drives] section names another folder for it ("C=/srv/pos/c"; a relative folder
// counts from the program folder). pos.ini is read at every lookup, as every INI read is.
class DriveTable {
public:
    DriveTable(QString programFolder, QString posIniPath);

    // The table of the running program: programFolder() and its pos.ini.
    static DriveTable program();

    // The folder of drive letter (A-Z, any case), absolute, without a trailing slash; empty for
    // any other character. Throws IniFileError when pos.ini cannot be read.
    QString root(QChar letter) const;

    // The local path for a path from the page:
    // - empty, or a POSIX absolute path ("/var/lib/pos/a.db"): unchanged;
    // - otherwise every backslash is a separator;
    // - "X:\rest" or "X:rest": the drive's folder + "/" + rest, with "." and ".." resolved
    //   inside the drive (as on Windows, ".." never leaves the drive's root); the default
    //   folder of a drive is created when missing, as a drive's root always exists;
    // - "\rest" (rooted, no drive): as "C:\rest";
    // - a relative path ("data\a.db"): relative still, with slashes (the current folder).
    // Throws PathError for a UNC path ("\\host\share\x", "\\?\C:\x") and for a path that holds
    // a NUL character before or after mapping, IniFileError when pos.ini cannot be read.
    QString map(const QString& pagePath) const;

private:
    QString mapNamed(const QString& pagePath) const;
    QString root(QChar letter, bool* isDefault) const;

    QString programFolder_;
    QString posIniPath_;
};

// DriveTable::program().map(pagePath).
QString mapPagePath(const QString& pagePath);

} // namespace posshell::platform
