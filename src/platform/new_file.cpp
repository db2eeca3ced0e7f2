#include "platform/new_file.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posshell::platform {
namespace {

[[noreturn]] void fail(int err, const QString& what)
{
    throw std::system_error(err, std::generic_category(), what.toStdString());
}

// Closes the descriptor and removes the temporary name (if any) unless released.
struct Pending {
    int fd = -1;
    QByteArray tempName;
    ~Pending()
    {
        if (fd >= 0)
            ::close(fd);
        if (!tempName.isEmpty())
            ::unlink(tempName.constData());
    }
};

void writeAll(int fd, const QByteArray& bytes, const QString& path)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(n < 0 ? errno : EIO, QStringLiteral("cannot write ") + path);
        done += n;
    }
    if (::fsync(fd) != 0)
        fail(errno, QStringLiteral("cannot write ") + path);
}

// The folder entry itself must reach the disk too, or a power cut can lose the new name.
void syncFolder(const QByteArray& folder)
{
    const int dfd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

} // namespace

NewFile createNewFile(const QString& path, const QByteArray& bytes)
{
    const QByteArray name = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    struct stat st {};
    if (::lstat(name.constData(), &st) == 0)
        return NewFile::Exists;

    Pending tmp;
    // Mode 0666 less the umask, as a plain creation gets.
    tmp.fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (tmp.fd >= 0) {
        writeAll(tmp.fd, bytes, path);
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(tmp.fd);
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) !=
            0) {
            if (errno == EEXIST)
                return NewFile::Exists;
            fail(errno, QStringLiteral("cannot create ") + path);
        }
        syncFolder(folder);
        return NewFile::Created;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        fail(errno, QStringLiteral("cannot create ") + path);

    return createNewFileByTemporaryName(path, bytes);
}

NewFile createNewFileByTemporaryName(const QString& path, const QByteArray& bytes)
{
    const QByteArray name = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    struct stat st {};
    if (::lstat(name.constData(), &st) == 0)
        return NewFile::Exists;
    Pending tmp;
    const QByteArray base = QFile::encodeName(QFileInfo(path).fileName());
    for (int attempt = 0; tmp.fd < 0; ++attempt) {
        tmp.tempName = folder + "/." + base + '.' +
                       QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".tmp";
        tmp.fd = ::open(tmp.tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (tmp.fd < 0 && (errno != EEXIST || attempt > 100)) {
            const int err = errno;
            tmp.tempName.clear();
            fail(err, QStringLiteral("cannot create ") + path);
        }
    }
    writeAll(tmp.fd, bytes, path);
    ::close(tmp.fd);
    tmp.fd = -1;
    // RENAME_NOREPLACE where the file system has it, else a hard link; neither replaces a file.
    if (::renameat2(AT_FDCWD, tmp.tempName.constData(), AT_FDCWD, name.constData(),
                    RENAME_NOREPLACE) == 0) {
        tmp.tempName.clear();
    } else if (errno == EEXIST) {
        return NewFile::Exists;
    } else if (errno != EINVAL && errno != ENOSYS) {
        fail(errno, QStringLiteral("cannot create ") + path);
    } else if (::link(tmp.tempName.constData(), name.constData()) != 0) {
        if (errno == EEXIST)
            return NewFile::Exists;
        fail(errno, QStringLiteral("cannot create ") + path);
    }
    syncFolder(folder);
    return NewFile::Created;
}

} // namespace posshell::platform
