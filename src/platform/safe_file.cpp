/*
 * Walks a target path one name at a time from the root with O_PATH descriptors, refusing symbolic
 * links except those trustedLink accepts, and keeps the final folder open in a SafeFolder along
 * with the file's encoded name. ReplacingFile builds on that folder: open() creates a randomly
 * named hidden .part file beside the target with O_EXCL, write() and device() fill it, and
 * commit() flushes, syncs, checks the target again and renames the temporary file over it.
 * cancel(), reached through fail() and the destructor, closes the file and unlinks the temporary
 * name, so the target changes only at the final renameat. replaceFile runs open, write and commit
 * in that order.
 */
#include "platform/safe_file.h"

#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posshell::platform {
namespace {

// True only when path lies inside folder and is not the folder itself: the cleaned folder gets one
// trailing slash, so /opt/app matches /opt/app/x but neither /opt/app nor /opt/application. An
// empty folder matches nothing.
bool strictlyBelow(const QString& path, const QString& folder)
{
    if (folder.isEmpty())
        return false;
    const QString f = QDir::cleanPath(folder);
    return path.startsWith(f.endsWith(QLatin1Char('/')) ? f : f + QLatin1Char('/'));
}

// A link of the machine's own layout: made by root or by the shell's own user (such as a home
// folder's ~/.local), in a folder that only they may write, and not inside a folder whose
// content the shell and its pages write (program, user and temporary folders), where a planted
// link would lead writes astray.
bool trustedLink(int folderFd, const struct stat& link, const QString& linkPath)
{
    // The folder is judged through the descriptor already walked, not through a path, so it is the
    // folder that really holds the link.
    struct stat folder {};
    if (::fstat(folderFd, &folder) != 0)
        return false;
    const auto own = [](uid_t uid) { return uid == 0 || uid == ::geteuid(); };
    if (!own(link.st_uid) || !own(folder.st_uid) || (folder.st_mode & (S_IWGRP | S_IWOTH)))
        return false;
    // linkPath is the absolute path walked so far, so it compares directly with these absolute
    // folders.
    for (const QString& own : {programFolder(), userFolder(), tempFolder()})
        if (strictlyBelow(linkPath, own))
            return false;
    return true;
}

} // namespace

SafeFolder::SafeFolder(SafeFolder&& other) noexcept
    : fd_(other.fd_), error_(other.error_), name_(std::move(other.name_)),
      path_(std::move(other.path_))
{
    // The moved-from object gives up its descriptor, so only one of the two ever closes it.
    other.fd_ = -1;
}

SafeFolder& SafeFolder::operator=(SafeFolder&& other) noexcept
{
    if (this != &other) {
        // The descriptor held before the move is closed first, or it would stay open with no
        // owner.
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        error_ = other.error_;
        name_ = std::move(other.name_);
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

SafeFolder::~SafeFolder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

QString SafeFolder::errorString() const
{
    if (error_ == 0)
        return {};
    // ELOOP is what open() records for a refused link, hence its own message.
    if (error_ == ELOOP)
        return QStringLiteral("%1: a symbolic link is on the way").arg(path_);
    return QStringLiteral("%1: %2").arg(path_, QString::fromLocal8Bit(std::strerror(error_)));
}

void SafeFolder::sync() const
{
    if (fd_ < 0)
        return;
    // fd_ is an O_PATH handle, which fsync does not accept, so the folder is opened again through
    // "." for the sync.
    const int d = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
        ::fsync(d);
        ::close(d);
    }
}

SafeFolder SafeFolder::open(const QString& path, bool makeFolders)
{
    SafeFolder f;
    f.path_ = path;
    // The system cuts a name at its first NUL: "a.txt\0.png" would reach a.txt.
    if (path.isEmpty() || path.contains(QChar(u'\0'))) {
        f.error_ = EINVAL;
        return f;
    }
    // Relative paths are resolved against the current folder and "." and ".." removed before
    // splitting: "a/../b.txt" becomes the current folder plus "/b.txt".
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QStringList names = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (names.isEmpty() || names.last() == QLatin1String(".") ||
        names.last() == QLatin1String("..") || path.endsWith(QLatin1Char('/'))) {
        f.error_ = EISDIR;
        return f;
    }
    // The walk starts from "/" and opens every name but the last; the previous handle is closed
    // after each step. If "/" itself cannot be opened the loop is skipped and errno is reported
    // below.
    int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    QString walked;
    for (qsizetype i = 0; fd >= 0 && i + 1 < names.size(); ++i) {
        const QByteArray name = QFile::encodeName(names[i]);
        walked += QLatin1Char('/') + names[i];
        // With O_PATH, O_NOFOLLOW opens a link itself instead of failing, so fstat below can see
        // S_ISLNK and decide whether to follow it.
        int next = ::openat(fd, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && makeFolders) {
            // The mode is trimmed by the umask; EEXIST means another process made the folder
            // first, and the openat after it still goes through the same checks.
            if (::mkdirat(fd, name.constData(), 0777) != 0 && errno != EEXIST) {
                f.error_ = errno;
                ::close(fd);
                return f;
            }
            next = ::openat(fd, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        }
        struct stat st {};
        if (next < 0 || ::fstat(next, &st) != 0) {
            f.error_ = errno;
            if (next >= 0)
                ::close(next);
            ::close(fd);
            return f;
        }
        if (S_ISLNK(st.st_mode)) {
            ::close(next);
            next = -1;
            // A trusted link is followed by opening the name again without O_NOFOLLOW; O_DIRECTORY
            // makes that open fail when the link leads to anything but a folder.
            if (trustedLink(fd, st, walked))
                next = ::openat(fd, name.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            else
                errno = ELOOP;
        } else if (!S_ISDIR(st.st_mode)) {
            ::close(next);
            next = -1;
            errno = ENOTDIR;
        }
        // errno is saved before close() can change it, and becomes the error only when this step
        // left no handle.
        const int err = errno;
        ::close(fd);
        fd = next;
        if (fd < 0)
            f.error_ = err;
    }
    if (fd < 0) {
        if (f.error_ == 0)
            f.error_ = errno;
        return f;
    }
    f.fd_ = fd;
    // The final name is never opened here; targetKind and ReplacingFile decide what to do with it.
    f.name_ = QFile::encodeName(names.last());
    return f;
}

TargetKind targetKind(const SafeFolder& folder)
{
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW makes a link at the final name count as Other, as does any stat failure
    // but ENOENT, so callers refuse it.
    if (::fstatat(folder.fd(), folder.name().constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? TargetKind::Absent : TargetKind::Other;
    return S_ISREG(st.st_mode) ? TargetKind::Regular : TargetKind::Other;
}

// The QFile is opened over fd with DontCloseHandle, so closing the QFile leaves fd open for fsync
// and an explicit close.
struct ReplacingFile::Device {
    int fd = -1;
    QFile file;
};

ReplacingFile::ReplacingFile(QString path) : path_(std::move(path)) {}

ReplacingFile::~ReplacingFile()
{
    cancel();
}

// Uses EIO when err is 0, and cancels, so every failing step leaves no temporary file; returns
// false so callers can write return fail(...).
bool ReplacingFile::fail(const QString& what, int err)
{
    error_ = QStringLiteral("%1 %2: %3")
                 .arg(what, path_, QString::fromLocal8Bit(std::strerror(err ? err : EIO)));
    cancel();
    return false;
}

bool ReplacingFile::open(bool makeFolders)
{
    cancel();
    folder_ = SafeFolder::open(path_, makeFolders);
    if (!folder_.isOpen()) {
        error_ = QStringLiteral("cannot write ") + folder_.errorString();
        return false;
    }
    struct stat old {};
    const bool existed =
        ::fstatat(folder_.fd(), folder_.name().constData(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (existed && !S_ISREG(old.st_mode)) {
        error_ = QStringLiteral("cannot write %1: not a regular file").arg(path_);
        return false;
    }
    device_ = std::make_unique<Device>();
    // For target log.txt a name looks like .log.txt.1k3f9a.part; O_EXCL with O_NOFOLLOW never
    // opens an existing file or link, and each clash retries with a new random name until more
    // than a hundred have failed.
    for (int attempt = 0; device_->fd < 0; ++attempt) {
        tempName_ = '.' + folder_.name() + '.' +
                    QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".part";
        device_->fd = ::openat(folder_.fd(), tempName_.constData(),
                               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (device_->fd < 0 && (errno != EEXIST || attempt > 100)) {
            tempName_.clear();
            return fail(QStringLiteral("cannot write"), errno);
        }
    }
    // A replaced file keeps its permissions, as an edit in place would.
    if (existed)
        ::fchmod(device_->fd, old.st_mode & 07777);
    if (!device_->file.open(device_->fd, QIODevice::ReadWrite, QFileDevice::DontCloseHandle))
        return fail(QStringLiteral("cannot write"), EIO);
    return true;
}

QIODevice& ReplacingFile::device()
{
    return device_->file;
}

bool ReplacingFile::write(const char* data, qint64 size)
{
    if (!device_ || device_->fd < 0)
        return false;
    // A short or failed write is reported as ENOSPC.
    if (device_->file.write(data, size) != size)
        return fail(QStringLiteral("cannot write"), ENOSPC);
    return true;
}

bool ReplacingFile::commit()
{
    if (!device_ || device_->fd < 0)
        return false;
    // The QFile buffer is flushed first so its bytes reach fd before fsync; the QFile is closed
    // but fd stays open.
    if (!device_->file.flush())
        return fail(QStringLiteral("cannot write"), ENOSPC);
    device_->file.close();
    if (::fsync(device_->fd) != 0)
        return fail(QStringLiteral("cannot write"), errno);
    ::close(device_->fd);
    device_->fd = -1;
    // Something may have been put in the target's place since open(): never over it.
    if (targetKind(folder_) == TargetKind::Other)
        return fail(QStringLiteral("cannot write"), EEXIST);
    // renameat within one folder replaces the target in one step, so a reader sees either the old
    // content or the new.
    if (::renameat(folder_.fd(), tempName_.constData(), folder_.fd(), folder_.name().constData()) !=
        0)
        return fail(QStringLiteral("cannot write"), errno);
    tempName_.clear();
    // The folder is synced after the rename so the new name itself survives a crash.
    folder_.sync();
    device_.reset();
    return true;
}

void ReplacingFile::cancel()
{
    if (device_) {
        device_->file.close();
        if (device_->fd >= 0)
            ::close(device_->fd);
        device_.reset();
    }
    // Only a name this object created is removed; after a successful commit tempName_ is empty, so
    // the new target is never unlinked.
    if (!tempName_.isEmpty() && folder_.isOpen())
        ::unlinkat(folder_.fd(), tempName_.constData(), 0);
    tempName_.clear();
}

bool replaceFile(const QString& path, const QByteArray& bytes, QString* error, bool makeFolders)
{
    ReplacingFile file(path);
    // The chain stops at the first failing step, whose fail() has already removed the temporary
    // file.
    const bool ok = file.open(makeFolders) && file.write(bytes) && file.commit();
    if (!ok && error)
        *error = file.errorString();
    return ok;
}

} // namespace posshell::platform
