#pragma once
// Windows-style INI files: every read and write goes straight to the file, so a value written
// is read back at once, also by other programs; nothing is cached.

#include <QString>

namespace posshell::platform {

// One INI file by path. Sections and keys compare without regard to case; a missing file,
// section or key reads as the default; a read returns at most 2047 characters; a value is
// trimmed of blanks and of one pair of enclosing quotes, as the Windows routines do.
// Files are GBK; a file that is valid UTF-8 is read as UTF-8 and keeps that encoding when
// written. Every write replaces the file atomically (temporary file, then rename).
class IniFile {
public:
    static constexpr int MaxValueLength = 2047;

    explicit IniFile(QString path) : path_(std::move(path)) {}

    const QString& path() const { return path_; }

    QString readString(const QString& section, const QString& key,
                       const QString& defaultValue = {}) const;

    // Writes key=value into section, creating file and section as needed. Returns false when
    // the file cannot be written, or when a section, key or value would change the file's
    // structure: a line break anywhere, "]" in a section, "=" in a key, a key beginning with
    // "[", or an empty key.
    bool writeString(const QString& section, const QString& key, const QString& value);

    // Integer as GetPrivateProfileInt reads it: leading digits (with sign), else the default.
    int readInt(const QString& section, const QString& key, int defaultValue) const;

private:
    QString path_;
};

} // namespace posshell::platform
