#pragma once
// Writing files where the page, a server or a template names the place, without being led
// elsewhere: the folder is opened one name at a time without following symbolic links, the file
// is made inside that open folder (openat with O_NOFOLLOW) and renamed into place within it
// (renameat), and a target that exists but is not a regular file (a link, a folder, a pipe, a
// socket, a device such as /dev/full) is refused rather than replaced or written through.
//
// Links on the way to the folder are followed only where nobody but root or the shell's own user
// could have planted them (a link of theirs in a folder of theirs that no one else may write),
// and never inside the program, user and temporary folders: the machine's own layout, such as
// /var/run -> /run or a home folder's ~/.local.

#include <QByteArray>
#include <QString>

#include <memory>

class QIODevice;

namespace posshell::platform {

// One open folder, reached without following untrusted links. Move-only.
class SafeFolder {
public:
    SafeFolder() = default;
    SafeFolder(SafeFolder&& other) noexcept;
    SafeFolder& operator=(SafeFolder&& other) noexcept;
    ~SafeFolder();

    // Opens the folder that holds path (made absolute against the current folder) and checks the
    // file name. makeFolders: missing folders are created on the way. Fails (errno-style code in
    // error(), text in errorString()) for a path holding NUL, a link on the way, a name that is
    // not a folder, or a final name that is empty, "." or "..".
    static SafeFolder open(const QString& path, bool makeFolders = false);

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // The file's name inside the folder, as the file system sees it.
    const QByteArray& name() const { return name_; }
    int error() const { return error_; }
    QString errorString() const;
    // Flushes the folder's entries (a new or renamed name) to disk.
    void sync() const;

private:
    int fd_ = -1;
    int error_ = 0;
    QByteArray name_;
    QString path_;
};

// The state of the final name: absent, a regular file, or something else (refused).
enum class TargetKind { Absent, Regular, Other };
TargetKind targetKind(const SafeFolder& folder);

// A new version of a regular file: the bytes go to a temporary name in the same folder, which
// replaces the target (renameat) only on commit(). The target keeps its content until then and
// after any failure; a crash leaves at most the hidden temporary file. One thread.
class ReplacingFile {
public:
    explicit ReplacingFile(QString path);
    ~ReplacingFile(); // without commit(): the temporary file is removed
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Opens the folder and the temporary file. false when the path is refused (see SafeFolder),
    // the target is not a regular file, or the file cannot be made; errorString() says why.
    bool open(bool makeFolders = false);
    // The temporary file, for writers that take a device (images, PDF). Valid after open().
    QIODevice& device();
    bool write(const char* data, qint64 size);
    bool write(const QByteArray& bytes) { return write(bytes.constData(), bytes.size()); }
    // Flushes to disk and renames over the target, checking again that the target is absent or
    // a regular file. false on any failure; the target is then as it was.
    bool commit();
    // Drops what was written; the target stays as it was.
    void cancel();
    QString errorString() const { return error_; }

private:
    bool fail(const QString& what, int err);

    QString path_;
    SafeFolder folder_;
    QByteArray tempName_;
    struct Device;
    std::unique_ptr<Device> device_;
    QString error_;
};

// Writes bytes as the whole content of path (see ReplacingFile). error: why it failed.
bool replaceFile(const QString& path, const QByteArray& bytes, QString* error = nullptr,
                 bool makeFolders = false);

} // namespace posshell::platform
