#pragma once
// System-wide named mutexes as lock files: flock on a file in the user's runtime folder
// ($XDG_RUNTIME_DIR, else the temporary folder) whose name is a hash of the mutex name, so any
// text is a valid name and none reaches the file system. A lock is held by an open file, so it
// ends with the process that holds it, however that process ends.

#include <QString>

#include <vector>

namespace posshell::platform {

// The mutexes one process holds. Not copyable; closing it (or the process ending) releases them.
class NamedMutexes {
public:
    enum class Claim {
        Created, // nobody held the name: this process holds it now, until it ends
        Existed, // another holder exists (another process, or an earlier claim of this one)
        Failed,  // the lock file could not be opened
    };

    NamedMutexes() = default;
    ~NamedMutexes();
    NamedMutexes(const NamedMutexes&) = delete;
    NamedMutexes& operator=(const NamedMutexes&) = delete;

    // Claims name (not empty) without waiting.
    Claim claim(const QString& name);

    // The lock file that stands for name.
    static QString lockFilePath(const QString& name);

private:
    std::vector<int> held_;
};

} // namespace posshell::platform
