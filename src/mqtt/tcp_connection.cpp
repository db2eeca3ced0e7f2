#include "mqtt/tcp_connection.h"

#include <QDebug>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace posshell::mqtt {
namespace {

// poll() on one descriptor, restarted after a signal. Returns poll's result.
int pollOne(int fd, short events, int ms, short& revents)
{
    pollfd p{fd, events, 0};
    int r;
    do {
        r = ::poll(&p, 1, ms);
    } while (r < 0 && errno == EINTR);
    revents = p.revents;
    return r;
}

int connectOne(const addrinfo* ai, int timeoutMs, QString& error)
{
    int fd =
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            return -1;
        }
        short revents = 0;
        int r = pollOne(fd, POLLOUT, timeoutMs, revents);
        int soError = 0;
        socklen_t len = sizeof soError;
        if (r == 0) {
            error = QStringLiteral("connect timed out");
            ::close(fd);
            return -1;
        }
        if (r < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
            error = QString::fromLocal8Bit(std::strerror(soError ? soError : errno));
            ::close(fd);
            return -1;
        }
    }
    // Every packet goes out in one write; holding small ones back only adds latency.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

} // namespace

std::shared_ptr<TcpConnection> TcpConnection::open(const QString& host, int port,
                                                   int connectTimeoutMs, QString& error)
{
    if (host.isEmpty()) {
        error = QStringLiteral("no host");
        return nullptr;
    }
    if (port < 1 || port > 65535) {
        error = QStringLiteral("port %1 out of range").arg(port);
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const QByteArray service = QByteArray::number(port);
    if (int r = ::getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &list);
        r != 0) {
        error = QString::fromLocal8Bit(::gai_strerror(r));
        return nullptr;
    }
    int fd = -1;
    for (const addrinfo* ai = list; ai && fd < 0; ai = ai->ai_next)
        fd = connectOne(ai, connectTimeoutMs, error);
    ::freeaddrinfo(list);
    if (fd < 0)
        return nullptr;
    return std::shared_ptr<TcpConnection>(new TcpConnection(fd));
}

TcpConnection::~TcpConnection()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void TcpConnection::close()
{
    if (up_.exchange(false))
        ::shutdown(fd_, SHUT_RDWR);
}

TcpConnection::Wait TcpConnection::waitReadable(int ms)
{
    if (!up())
        return Wait::Failed;
    short revents = 0;
    int r = pollOne(fd_, POLLIN, ms < 0 ? 0 : ms, revents);
    if (r < 0)
        return Wait::Failed;
    if (r == 0)
        return Wait::Timeout;
    // POLLHUP/POLLERR: reading finds the end or the error and reports it.
    return Wait::Readable;
}

bool TcpConnection::readExact(char* buf, qsizetype n, int timeoutMs)
{
    qsizetype got = 0;
    while (got < n) {
        ssize_t r = ::recv(fd_, buf + got, static_cast<size_t>(n - got), MSG_DONTWAIT);
        if (r > 0) {
            got += r;
            continue;
        }
        if (r == 0) {
            close();
            return false;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            close();
            return false;
        }
        short revents = 0;
        int p = pollOne(fd_, POLLIN, timeoutMs, revents);
        if (p == 0)
            return false;
        if (p < 0) {
            close();
            return false;
        }
    }
    return true;
}

bool TcpConnection::writeAll(const QByteArray& bytes, int timeoutMs)
{
    if (!up())
        return false;
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        ssize_t r = ::send(fd_, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent),
                           MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r >= 0) {
            sent += r;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            short revents = 0;
            if (pollOne(fd_, POLLOUT, timeoutMs, revents) > 0)
                continue;
        }
        close();
        return false;
    }
    return true;
}

} // namespace posshell::mqtt
