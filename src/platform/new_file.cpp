/*
 * Creates a file at a path only if nothing is there, writing and fsyncing the bytes before the
 * name appears. createNewFile first tries an unnamed O_TMPFILE file in the folder and links it in
 * through its /proc/self/fd entry. When the file system refuses unnamed files, it falls back to
 * createNewFileByTemporaryName, which writes a hidden randomly named file and renames or
 * hard-links it without replacing anything. Pending owns the descriptor and any temporary name, so
 * a thrown std::system_error still closes and removes them.
 */
#include "platform/new_file.h"

#include "platform/safe_file.h"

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
    // folder is the descriptor tempName is relative to; in the O_TMPFILE path it stays -1 and
    // tempName stays empty, so only the descriptor is closed.
    int fd = -1;
    int folder = -1;
    QByteArray tempName;
    ~Pending()
    {
        if (fd >= 0)
            ::close(fd);
        if (!tempName.isEmpty())
            ::unlinkat(folder, tempName.constData(), 0);
    }
};

// The folder of path, reached without following planted links (see safe_file.h).
SafeFolder openFolder(const QString& path)
{
    SafeFolder folder = SafeFolder::open(path);
    if (!folder.isOpen())
        fail(folder.error(), QStringLiteral("cannot create ") + folder.errorString());
    return folder;
}

void writeAll(int fd, const QByteArray& bytes, const QString& path)
{
    qsizetype done = 0;
    // write may take fewer bytes than asked, so the loop resumes at done. A zero return becomes
    // EIO so the loop cannot spin forever.
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(n < 0 ? errno : EIO, QStringLiteral("cannot write ") + path);
        done += n;
    }
    // The data is flushed before the file gets its name, so a crash never leaves a named but
    // partial file.
    if (::fsync(fd) != 0)
        fail(errno, QStringLiteral("cannot write ") + path);
}

} // namespace

NewFile createNewFile(const QString& path, const QByteArray& bytes)
{
    const SafeFolder folder = openFolder(path);
    // This early check only saves work: the link or rename below refuses to replace an existing
    // file anyway, so a file that appears in between is still reported as Exists.
    if (targetKind(folder) != TargetKind::Absent)
        return NewFile::Exists;

    Pending tmp;
    // Mode 0666 less the umask, as a plain creation gets.
    tmp.fd = ::openat(folder.fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (tmp.fd >= 0) {
        writeAll(tmp.fd, bytes, path);
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(tmp.fd);
        // AT_SYMLINK_FOLLOW makes linkat resolve the /proc entry to the open unnamed file itself.
        // EEXIST means something took the name since the check above.
        if (::linkat(AT_FDCWD, self.constData(), folder.fd(), folder.name().constData(),
                     AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST)
                return NewFile::Exists;
            fail(errno, QStringLiteral("cannot create ") + path);
        }
        folder.sync();
        return NewFile::Created;
    }
    // These errno values are the ways a kernel or file system without O_TMPFILE support refuses;
    // any other error is a real failure and is not retried by the fallback.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        fail(errno, QStringLiteral("cannot create ") + path);

    return createNewFileByTemporaryName(path, bytes);
}

NewFile createNewFileByTemporaryName(const QString& path, const QByteArray& bytes)
{
    const SafeFolder folder = openFolder(path);
    if (targetKind(folder) != TargetKind::Absent)
        return NewFile::Exists;
    Pending tmp;
    tmp.folder = folder.fd();
    // On EEXIST, a new random base-36 name is tried, for up to about a hundred attempts. tempName
    // is cleared before failing because no file was created under it, so Pending must not unlink
    // that name.
    for (int attempt = 0; tmp.fd < 0; ++attempt) {
        tmp.tempName = '.' + folder.name() + '.' +
                       QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".tmp";
        tmp.fd = ::openat(folder.fd(), tmp.tempName.constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (tmp.fd < 0 && (errno != EEXIST || attempt > 100)) {
            const int err = errno;
            tmp.tempName.clear();
            fail(err, QStringLiteral("cannot create ") + path);
        }
    }
    writeAll(tmp.fd, bytes, path);
    ::close(tmp.fd);
    // The descriptor is closed here and marked -1 so Pending does not close it again. tempName
    // stays set, so a failure below still removes the hidden file.
    tmp.fd = -1;
    const char* from = tmp.tempName.constData();
    const char* to = folder.name().constData();
    // RENAME_NOREPLACE where the file system has it, else a hard link; neither replaces a file.
    if (::renameat2(folder.fd(), from, folder.fd(), to, RENAME_NOREPLACE) == 0) {
        // The rename moved the temporary name away, so there is nothing left to unlink.
        tmp.tempName.clear();
    } else if (errno == EEXIST) {
        return NewFile::Exists;
    } else if (errno != EINVAL && errno != ENOSYS) {
        fail(errno, QStringLiteral("cannot create ") + path);
    } else if (::linkat(folder.fd(), from, folder.fd(), to, 0) != 0) {
        if (errno == EEXIST)
            return NewFile::Exists;
        fail(errno, QStringLiteral("cannot create ") + path);
    }
    folder.sync();
    return NewFile::Created;
}

} // namespace posshell::platform
