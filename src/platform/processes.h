#pragma once
// Ending every process of this user that runs a given program file, as the shell's default
// close does.

#include <QString>

#include <sys/types.h>

#include <vector>

namespace posshell::platform {

// Full path of the program file process pid runs (its /proc/<pid>/exe), or an empty text for
// pid 0 and for a process the shell may not inspect or that has ended.
QString processExePath(pid_t pid);

// Every process whose program file is path, comparing the letters A to Z without regard to
// case and every other character exactly, in the system's process list order (ascending ids).
std::vector<pid_t> processesByPath(const QString& path);

// Sends SIGKILL to every process processesByPath(path) names that belongs to this process's
// user (its effective user id), the last first, except this process itself, which is left to
// end in the orderly way. Other users' copies of the program are not touched, also for root.
// Returns how many processes were signalled.
int terminateProcessesByPath(const QString& path);

} // namespace posshell::platform
