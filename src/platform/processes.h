#pragma once
// Ending every process that runs a given program file, as the shell's default close does.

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

// Sends SIGKILL to every process processesByPath(path) names, the last first; when this
// process is among them it is ended after all the others. Returns how many other processes
// were signalled (when this process was listed, the function does not return).
int terminateProcessesByPath(const QString& path);

} // namespace posshell::platform
