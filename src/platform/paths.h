#pragma once
// Where the shell keeps its files: the program folder (pos.ini, cache, Report/, tmp_code/) and
// the temporary folder (qv.ini, the cookie store).

#include <QString>

namespace posshell::platform {

// POSSHELL_HOME when set and not empty, else the folder of the running executable.
QString programFolder();

// The user's temporary folder, without a trailing slash.
QString tempFolder();

// Full path of the running executable.
QString executablePath();

// True when a path from the page holds a NUL character. The system cuts a path at its first NUL,
// so "a.txt\0.png" would reach a.txt: every command taking a path refuses such a path.
inline bool hasNulCharacter(const QString& path)
{
    return path.contains(QChar(u'\0'));
}

} // namespace posshell::platform
