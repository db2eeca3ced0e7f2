#pragma once
// System-wide named mutexes as byte-range locks: one lock file in the user's runtime folder
// ($XDG_RUNTIME_DIR, else the temporary folder), and for each name a one-byte lock at an offset
// taken from a hash of the name, so any text is a valid name and none reaches the file system.
// Open-file-description locks (F_OFD_SETLK) belong to the one descriptor a process keeps, so
// any number of names costs one descriptor, and they end with the process however it ends.

#include <QSet>
#include <QString>

namespace posshell::platform {

// The mutexes one process holds. Not copyable; closing it (or the process ending) releases them.
class NamedMutexes {
public:
    enum class Claim {
        Created, // nobody held the name: this process holds it now, until it ends
        Existed, // another holder exists (another process, or an earlier claim of this one)
        Failed,  // the lock file could not be opened or locked
    };

    NamedMutexes() = default;
    ~NamedMutexes();
    NamedMutexes(const NamedMutexes&) = delete;
    NamedMutexes& operator=(const NamedMutexes&) = delete;

    // Claims name (not empty) without waiting. A name this object holds already is Existed
    // without touching the file: the lock is reused, not taken again.
    Claim claim(const QString& name);

    // How many names this object holds, and whether it holds name.
    qsizetype heldCount() const { return held_.size(); }
    bool holds(const QString& name) const { return held_.contains(name); }

    // The one lock file, and the offset of name's byte in it.
    static QString lockFilePath();
    static qint64 lockOffset(const QString& name);

private:
    int fd_ = -1;
    QSet<QString> held_;
};

} // namespace posshell::platform
