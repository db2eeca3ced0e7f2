/*
 * Finds processes by the program file they run by scanning /proc. processesByPath collects the
 * numeric entries, sorts them and compares each one's exe link with the path.
 * terminateProcessesByPath kills the matches owned by this user, highest id first, skipping the
 * calling process.
 */
#include "platform/processes.h"

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QFile>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace posshell::platform {
namespace {

// Case-insensitive for A to Z only: a path that differs in the case of any other letter is
// another file.
bool sameAsciiCaseless(const QString& a, const QString& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x >= 'a' && x <= 'z')
            x = char16_t(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = char16_t(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

// The user a process runs as (the owner of its /proc entry), or -1 when it is gone.
uid_t ownerOf(pid_t pid)
{
    struct stat st {};
    const QByteArray dir = "/proc/" + QByteArray::number(pid);
    if (::stat(dir.constData(), &st) != 0)
        return static_cast<uid_t>(-1);
    return st.st_uid;
}

} // namespace

QString processExePath(pid_t pid)
{
    if (pid <= 0)
        return {};
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    // readlink adds no terminator and truncates silently, so a result that fills the whole buffer
    // may be cut. The buffer then doubles from 4096 and the read repeats until the link fits with
    // room to spare.
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = ::readlink(link.constData(), buf.data(), buf.size());
        if (n < 0)
            return {};
        if (static_cast<size_t>(n) < buf.size())
            return QFile::decodeName(QByteArray(buf.data(), n));
        buf.resize(buf.size() * 2);
    }
}

std::vector<pid_t> processesByPath(const QString& path)
{
    std::vector<pid_t> found;
    if (path.isEmpty())
        return found;
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return found;
    std::vector<pid_t> all;
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        // Only entries made entirely of digits and greater than zero are process ids; entries such
        // as "self" fail the end check and are skipped.
        long id = std::strtol(e->d_name, &end, 10);
        if (id > 0 && end && *end == '\0')
            all.push_back(static_cast<pid_t>(id));
    }
    ::closedir(dir);
    std::sort(all.begin(), all.end());
    for (pid_t id : all) {
        // A process that has ended or cannot be read gives an empty path, which never matches
        // because an empty path returned early above.
        if (sameAsciiCaseless(processExePath(id), path))
            found.push_back(id);
    }
    return found;
}

int terminateProcessesByPath(const QString& path)
{
    const std::vector<pid_t> ids = processesByPath(path);
    const pid_t self = ::getpid();
    const uid_t user = ::geteuid();
    int signalled = 0;
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        // A process that ended since the scan gives -1 from ownerOf, which differs from the
        // caller's user, so it is skipped along with other users' processes.
        if (*it == self || ownerOf(*it) != user)
            continue;
        // Only successful kills are counted, so a process that ended or cannot be signalled does
        // not add to the total.
        if (::kill(*it, SIGKILL) == 0)
            ++signalled;
    }
    qInfo().noquote() << "ended" << signalled << "other processes of" << path;
    return signalled;
}

} // namespace posshell::platform
