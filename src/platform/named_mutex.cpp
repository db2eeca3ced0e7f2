/*
 * Implements the named mutexes. On first use, claim opens the shared lock file and keeps its
 * descriptor in fd_. It then tries, without waiting, to take a one-byte write lock at the offset
 * lockOffset derives from the name. Each name it gets is recorded in held_, so a repeat claim
 * never touches the file. The destructor closes fd_, which releases every lock held through that
 * descriptor at once.
 */
#include "platform/named_mutex.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace posshell::platform {

NamedMutexes::~NamedMutexes()
{
    if (fd_ >= 0)
        ::close(fd_);
}

QString NamedMutexes::lockFilePath()
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::tempPath();
    return folder + QStringLiteral("/posshell-mutexes.lock");
}

qint64 NamedMutexes::lockOffset(const QString& name)
{
    // 62 bits of the digest: every offset, plus its one byte, stays a valid file offset, and two
    // names meet only by a hash collision.
    const QByteArray hash = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256);
    quint64 v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | static_cast<quint8>(hash[i]);
    return static_cast<qint64>(v >> 2);
}

NamedMutexes::Claim NamedMutexes::claim(const QString& name)
{
    if (held_.contains(name))
        return Claim::Existed;
    if (fd_ < 0) {
        const QByteArray path = QFile::encodeName(lockFilePath());
        fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0)
            return Claim::Failed;
    }
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(lockOffset(name));
    lock.l_len = 1;
    int rc;
    do {
        // The claim is retried when a signal interrupts it. EAGAIN or EACCES means another open
        // file description already holds the byte, so the name counts as Existed; any other errno
        // is Failed.
        rc = ::fcntl(fd_, F_OFD_SETLK, &lock);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return errno == EAGAIN || errno == EACCES ? Claim::Existed : Claim::Failed;
    held_.insert(name);
    return Claim::Created;
}

} // namespace posshell::platform
