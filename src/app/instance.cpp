/*
 * Claims a user folder with a non-blocking exclusive flock on its "running" file and writes this
 * process's id into it. When the lock is taken, it reads the holder's id and closes the file. The
 * first shell keeps its descriptor open, and that open descriptor is what holds the lock.
 */
#include "app/instance.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posshell::app {

InstanceLock::InstanceLock(const QString& userFolder)
{
    const QByteArray path = QFile::encodeName(QDir(userFolder).filePath(QLatin1String(FileName)));
    // Never through a link, and never anything but a regular file of the user's own.
    fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        qWarning().noquote() << "cannot open" << QString::fromLocal8Bit(path) << "to tell whether "
                             << "another shell runs on this user folder:"
                             << QString::fromLocal8Bit(std::strerror(errno));
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        return;
    }
    // LOCK_NB makes a lock held by another shell fail at once instead of waiting for that shell to
    // end.
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
        // Truncating first keeps a longer id from an earlier run from trailing after the new one.
        if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, pid.constData(), pid.size(), 0) < 0)
            qWarning().noquote() << "cannot write" << QString::fromLocal8Bit(path);
        return;
    }
    first_ = false;
    char buffer[32] = {};
    // One byte is kept free so the buffer stays terminated. A read of zero or fewer bytes leaves
    // other_ at 0.
    const ssize_t n = ::pread(fd_, buffer, sizeof buffer - 1, 0);
    if (n > 0)
        other_ = QByteArray(buffer, static_cast<qsizetype>(n)).trimmed().toLongLong();
    ::close(fd_);
    fd_ = -1;
}

InstanceLock::~InstanceLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace posshell::app
