#include "platform/named_mutex.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace posshell::platform {

NamedMutexes::~NamedMutexes()
{
    for (int fd : held_)
        ::close(fd);
}

QString NamedMutexes::lockFilePath(const QString& name)
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::tempPath();
    const QByteArray hash =
        QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex();
    return folder + QStringLiteral("/posshell-mutex-") + QString::fromLatin1(hash) +
           QStringLiteral(".lock");
}

NamedMutexes::Claim NamedMutexes::claim(const QString& name)
{
    const QByteArray path = QFile::encodeName(lockFilePath(name));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Claim::Failed;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return busy ? Claim::Existed : Claim::Failed;
    }
    held_.push_back(fd);
    return Claim::Created;
}

} // namespace posshell::platform
