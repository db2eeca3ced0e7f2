/*
 * Runs another program from a split command line, either capturing its output or detached.
 * runAndCapture spawns the child with its standard output and error both copied onto the write end
 * of one pipe and closes its own copy of that end. It then loops: it waits up to 20 ms for data,
 * drains the pipe, reaps the child without blocking and calls idle. startDetached hands the work
 * to QProcess.
 */
#include "platform/child_processes.h"

#include <QProcess>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace posshell::platform {
namespace {

// Text of an errno value, decoded with the locale's encoding.
QString errorText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// What is read from the child, up to a limit.
struct Capture {
    CaptureResult& result;
    qint64 limit;

    void append(const char* data, qint64 n)
    {
        // room never goes below zero. For example, with limit 100, 90 bytes kept and n 30, room is
        // 10: cut is set, 10 bytes are kept and 20 dropped.
        const qint64 room = std::max<qint64>(0, limit - result.output.size());
        if (n > room)
            result.cut = true;
        result.output.append(data, static_cast<qsizetype>(std::min(n, room)));
    }
};

// Reads what the descriptor holds now, at most `rounds` buffers (so that a program printing
// without pause cannot starve the window). Returns false at end of file.
bool drain(int fd, Capture& into, int rounds = 16)
{
    char buf[65536];
    // At most 16 reads of 64 KiB, so 1 MiB per call by default.
    for (int i = 0; i < rounds; ++i) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, n);
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        // The read end is non-blocking, so EAGAIN means drained. Any other error also reports the
        // pipe as still open.
        return true; // EAGAIN: nothing more for now
    }
    return true;
}

// Closes a descriptor on every path out.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

CaptureResult runAndCapture(const QStringList& argv, const std::function<void()>& idle,
                            qint64 limit)
{
    CaptureResult result;
    Capture capture{result, std::max<qint64>(0, limit)};
    if (argv.isEmpty() || argv.front().isEmpty()) {
        result.error = QStringLiteral("empty command line");
        return result;
    }
    int fds[2];
    // O_CLOEXEC keeps both ends out of other programs. The dup2 copies in the child on descriptors
    // 1 and 2 do not carry the flag, so the child still gets them.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        result.error = errorText(errno);
        return result;
    }
    Fd readEnd{fds[0]};
    Fd writeEnd{fds[1]};

    // words owns the strings that args points into, so it must outlive the spawn; args ends with
    // the null pointer exec needs.
    std::vector<std::string> words;
    words.reserve(argv.size());
    for (const QString& w : argv)
        words.push_back(w.toLocal8Bit().toStdString());
    std::vector<char*> args;
    args.reserve(words.size() + 1);
    for (std::string& w : words)
        args.push_back(w.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, STDERR_FILENO);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(writeEnd.fd);
    writeEnd.fd = -1;
    if (rc != 0) {
        // posix_spawnp returns its error number; it does not set errno.
        result.error = errorText(rc);
        return result;
    }
    result.started = true;
    ::fcntl(readEnd.fd, F_SETFL, ::fcntl(readEnd.fd, F_GETFL) | O_NONBLOCK);

    bool open = true;
    for (;;) {
        pollfd p{readEnd.fd, POLLIN, 0};
        // Once end of file was seen, poll with no descriptors is just a 20 ms pause between reaps.
        const int ready = ::poll(open ? &p : nullptr, open ? 1 : 0, 20);
        if (ready > 0)
            open = drain(readEnd.fd, capture);
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for; it is treated as ended.
        if (done == pid || (done < 0 && errno == ECHILD)) {
            // Everything the child wrote before it ended is in the pipe now.
            if (open)
                drain(readEnd.fd, capture, 64); // more than a pipe can hold
            break;
        }
        if (idle)
            idle();
    }
    return result;
}

pid_t startDetached(const QStringList& argv, ChildOutput output, QString* error)
{
    if (argv.isEmpty() || argv.front().isEmpty()) {
        if (error)
            *error = QStringLiteral("empty command line");
        return 0;
    }
    QProcess process;
    process.setProgram(argv.front());
    process.setArguments(argv.mid(1));
    // Inherit keeps QProcess's defaults, the shell's own channels.
    if (output == ChildOutput::Discard) {
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    }
    qint64 pid = 0;
    // On success pid receives the new process id; 0 is returned on failure.
    if (!process.startDetached(&pid)) {
        if (error)
            *error = process.errorString();
        return 0;
    }
    return static_cast<pid_t>(pid);
}

} // namespace posshell::platform
