#pragma once
// Windows-style INI files: every read and write goes straight to the file, so a value written
// is read back at once, also by other programs; nothing is cached.

#include <QString>

#include <stdexcept>

namespace posshell::platform {

// An INI file that exists but cannot be read: not a regular file (a folder, a pipe, a device),
// larger than IniFile::MaxFileSize, or unreadable. what() names the file and the reason.
class IniFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One INI file by path. Sections and keys compare without regard to case; a missing file,
// section or key reads as the default; a read returns at most 2047 characters; a value is
// trimmed of blanks and of one pair of enclosing quotes, as the Windows routines do.
// Files are GBK; a file that is valid UTF-8 is read as UTF-8, and one that starts with a UTF-16
// byte order mark (LE or BE) as UTF-16; each keeps its encoding when written. A line ends with CR
// LF, LF or a lone CR.
class IniFile {
public:
    static constexpr int MaxValueLength = 2047;
    // Larger files are refused: an INI file is never this big, a device or a runaway file is.
    static constexpr qint64 MaxFileSize = 16 * 1024 * 1024;

    explicit IniFile(QString path) : path_(std::move(path)) {}

    const QString& path() const { return path_; }

    // Throws IniFileError when the file exists but cannot be read (see IniFileError).
    QString readString(const QString& section, const QString& key,
                       const QString& defaultValue = {}) const;

    // Writes key=value into section, creating file and section as needed. Only the line of the
    // key changes (or one line, or a section header and one line, is added); every other byte
    // of the file stays as it was, bytes that are not valid text and odd line ends included.
    // The file is replaced atomically (temporary file, then rename). Returns false when the file
    // cannot be read or written, or when a section, key or value would change the file's
    // structure: a line break anywhere, "]" in a section, "=" in a key, a key beginning with
    // "[", or an empty key.
    bool writeString(const QString& section, const QString& key, const QString& value);

    // "GBK", "UTF-8", "UTF-16LE" or "UTF-16BE": what the file is read as now (a missing or
    // plain ASCII file is "GBK"). Throws IniFileError as readString does.
    QString encodingName() const;

    // Integer as GetPrivateProfileInt reads it: leading digits (with sign), else the default.
    // Throws IniFileError as readString does.
    int readInt(const QString& section, const QString& key, int defaultValue) const;

private:
    QString path_;
};

} // namespace posshell::platform
