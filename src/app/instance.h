#pragma once
// Which shell owns a user folder, and the signals that end a shell normally.

#include <QString>

namespace posshell::app {

// The first shell of a user folder holds an exclusive lock on its file "running" (which names
// that shell's process) for as long as it runs; a second shell started meanwhile finds the
// lock taken. The lock goes with the process, however it ends, so a shell that died leaves no
// stale claim. Not copyable.
class InstanceLock {
public:
    explicit InstanceLock(const QString& userFolder);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when this shell holds the lock (also when the file could not be made: the folder
    // is then unusable for last_page as well, and nothing is gained by refusing to run).
    bool first() const { return first_; }
    // The process that holds the lock when this shell does not; 0 when unknown.
    long long otherProcess() const { return other_; }

    static constexpr const char* FileName = "running";

private:
    int fd_ = -1;
    bool first_ = true;
    long long other_ = 0;
};

} // namespace posshell::app
