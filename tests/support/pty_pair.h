#pragma once
// A pseudo-terminal pair standing for a serial device: the code under test opens the slave by
// its path, the test plays the device on the master.

#include <QByteArray>
#include <QString>

#include <chrono>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace posshell::test {

class PtyPair {
public:
    PtyPair()
    {
        char name[256] = {};
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) == 0)
            path_ = QString::fromLocal8Bit(name);
    }
    ~PtyPair()
    {
        closeMaster();
        if (slave_ >= 0)
            ::close(slave_);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return !path_.isEmpty(); }
    // The slave's device path, e.g. /dev/pts/3.
    const QString& path() const { return path_; }
    // The test's own slave descriptor, for tcgetattr.
    int slave() const { return slave_; }

    // The device sends bytes.
    bool send(const QByteArray& bytes)
    {
        qsizetype off = 0;
        while (off < bytes.size()) {
            const ssize_t n =
                ::write(master_, bytes.constData() + off, static_cast<size_t>(bytes.size() - off));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            off += n;
        }
        return true;
    }

    // What the device receives: exactly count bytes, or fewer when timeoutMs passes first.
    QByteArray receive(qsizetype count, int timeoutMs = 10000)
    {
        QByteArray out;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        char buf[65536];
        while (out.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            const ssize_t n =
                ::read(master_, buf,
                       std::min<size_t>(sizeof buf, static_cast<size_t>(count - out.size())));
            if (n <= 0)
                break;
            out.append(buf, n);
        }
        return out;
    }

    // Bytes the device could read now without waiting.
    bool hasInput()
    {
        pollfd p{master_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
    }

    // The device goes away: the line vanishes under the open port.
    void closeMaster()
    {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    QString path_;
};

} // namespace posshell::test
