#pragma once
// Where the shell keeps its files: the program folder (pos.ini, cache, Report/, tmp_code/), the
// user folder (qv.ini, the cookie store and the page's stored data, kept across reboots) and
// the temporary folder (files that may be lost: work in progress, locks).

#include <QString>

namespace posshell::platform {

// POSSHELL_HOME when set and not empty, else the folder of the running executable.
QString programFolder();

// The persistent per-user folder, without a trailing slash: POSSHELL_STATE_DIR when set and not
// empty, else $XDG_STATE_HOME/posshell (XDG_STATE_HOME only when absolute), else
// ~/.local/state/posshell. Not created here.
QString userFolder();

// The temporary folder, without a trailing slash. Emptied at boot: nothing that must survive.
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
