/*
 * Opens, reads and writes one non-blocking TCP connection for the MQTT client. open() checks the
 * host and port, resolves the name, then tries each address in turn, all under one deadline. Every
 * wait is cut into slices of at most PollSliceMs, so the Abandoned callback is checked between
 * slices. readSome and writeSome never block: 0 means try again later, and -1 means the connection
 * is closed. close() only shuts the socket down; the destructor closes the descriptor.
 */
#include "mqtt/tcp_connection.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace posshell::mqtt {
namespace {

// When not null, this replaces ::getaddrinfo for the threaded lookup of names. The numeric attempt
// in resolve always uses ::getaddrinfo.
std::atomic<TcpConnection::NameLookup> nameLookup{nullptr};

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

// Gives the length of one wait: the time left, clamped to 0..PollSliceMs. An expired deadline
// gives 0.
int sliceOf(const QDeadlineTimer& deadline)
{
    const qint64 left = deadline.remainingTime();
    return static_cast<int>(
        std::min<qint64>(std::max<qint64>(left, 0), TcpConnection::PollSliceMs));
}

// One name lookup on a thread of its own. Shared between that thread and the caller, so that
// a caller who stops waiting leaves it to finish (and free the result) by itself.
struct Lookup {
    std::mutex m;
    std::condition_variable done;
    bool finished = false;
    int rc = 0;
    addrinfo* list = nullptr;

    ~Lookup()
    {
        if (list)
            ::freeaddrinfo(list);
    }
};

// The addresses of host, or nullptr with error set. A numeric address needs no name server and
// is resolved on this thread.
std::shared_ptr<Lookup> resolve(const QByteArray& host, const QByteArray& service,
                                const QDeadlineTimer& deadline,
                                const TcpConnection::Abandoned& abandoned, QString& error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    auto job = std::make_shared<Lookup>();
    addrinfo numeric = hints;
    numeric.ai_flags = AI_NUMERICHOST;
    // AI_NUMERICHOST makes a literal address resolve here at once, without any name server. Any
    // other host fails this call and goes on to the lookup thread.
    job->rc = ::getaddrinfo(host.constData(), service.constData(), &numeric, &job->list);
    if (job->rc == 0)
        return job;
    // The destructor frees list whenever it is not null, so the failed attempt must not leave a
    // value there.
    job->list = nullptr;
    const TcpConnection::NameLookup lookup = nameLookup.load() ? nameLookup.load() : ::getaddrinfo;
    try {
        // The thread owns a share of job. If the caller gives up on a timeout or on abandonment,
        // Lookup lives until the thread has stored its result, and the destructor then frees that
        // result.
        std::thread([job, host, service, hints, lookup] {
            addrinfo* list = nullptr;
            const int rc = lookup(host.constData(), service.constData(), &hints, &list);
            std::lock_guard lk(job->m);
            job->rc = rc;
            job->list = rc == 0 ? list : nullptr;
            job->finished = true;
            job->done.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        error = QStringLiteral("name lookup not started: %1").arg(QString::fromLocal8Bit(e.what()));
        return nullptr;
    }
    std::unique_lock lk(job->m);
    while (!job->finished) {
        if (deadline.hasExpired()) {
            error = QStringLiteral("name lookup timed out");
            return nullptr;
        }
        if (abandoned && abandoned()) {
            error = QStringLiteral("abandoned");
            return nullptr;
        }
        // The +1 ms keeps a zero slice from spinning. With an expired deadline the wait lasts 1
        // ms, and the next pass of the loop reports the timeout.
        job->done.wait_for(lk, std::chrono::milliseconds(sliceOf(deadline) + 1));
    }
    if (job->rc != 0) {
        error = QString::fromLocal8Bit(::gai_strerror(job->rc));
        return nullptr;
    }
    return job;
}

int connectOne(const addrinfo* ai, const QDeadlineTimer& deadline,
               const TcpConnection::Abandoned& abandoned, QString& error)
{
    // A non-blocking socket makes connect return EINPROGRESS, so the wait below can be sliced and
    // cut short.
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
        for (;;) {
            if (abandoned && abandoned()) {
                error = QStringLiteral("abandoned");
                ::close(fd);
                return -1;
            }
            if (deadline.hasExpired()) {
                error = QStringLiteral("connect timed out");
                ::close(fd);
                return -1;
            }
            short revents = 0;
            // A result of 0 only means this slice ran out, so the loop checks abandonment and the
            // deadline again.
            const int r = pollOne(fd, POLLOUT, sliceOf(deadline), revents);
            if (r == 0)
                continue;
            int soError = 0;
            socklen_t len = sizeof soError;
            // Once the socket is writable, SO_ERROR holds the outcome of the connect. A nonzero
            // value, such as a refused connection, fails this address.
            if (r < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 ||
                soError != 0) {
                error = QString::fromLocal8Bit(std::strerror(soError ? soError : errno));
                ::close(fd);
                return -1;
            }
            break;
        }
    }
    // Every packet goes out in one piece; holding small ones back only adds latency.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

} // namespace

void TcpConnection::setNameLookup(NameLookup lookup)
{
    nameLookup = lookup;
}

std::shared_ptr<TcpConnection> TcpConnection::open(const QString& host, int port, int timeoutMs,
                                                   const Abandoned& abandoned, QString& error)
{
    if (host.isEmpty()) {
        error = QStringLiteral("no host");
        return nullptr;
    }
    if (port < 1 || port > 65535) {
        error = QStringLiteral("port %1 out of range").arg(port);
        return nullptr;
    }
    const QDeadlineTimer deadline(timeoutMs);
    std::shared_ptr<Lookup> addresses =
        resolve(host.toUtf8(), QByteArray::number(port), deadline, abandoned, error);
    if (!addresses)
        return nullptr;
    int fd = -1;
    // The deadline is shared, so later addresses get only the time that is left. Each failure
    // overwrites error, so the caller sees the message of the last address tried.
    for (const addrinfo* ai = addresses->list; ai && fd < 0; ai = ai->ai_next)
        fd = connectOne(ai, deadline, abandoned, error);
    if (fd < 0)
        return nullptr;
    return std::shared_ptr<TcpConnection>(new TcpConnection(fd));
}

TcpConnection::~TcpConnection()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// The exchange makes close repeatable: shutdown runs at most once. The descriptor stays open until
// the destructor, so its number cannot be reused while the object lives.
void TcpConnection::close()
{
    if (up_.exchange(false))
        ::shutdown(fd_, SHUT_RDWR);
}

qsizetype TcpConnection::readSome(char* buf, qsizetype max)
{
    if (!up())
        return -1;
    for (;;) {
        // With MSG_DONTWAIT, having no data gives EAGAIN and a return of 0. A recv result of 0
        // means the peer ended the stream, which falls through to close() and -1.
        const ssize_t r = ::recv(fd_, buf, static_cast<size_t>(max), MSG_DONTWAIT);
        if (r > 0)
            return r;
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        close();
        return -1;
    }
}

qsizetype TcpConnection::writeSome(const char* data, qsizetype n)
{
    if (!up())
        return -1;
    for (;;) {
        // MSG_NOSIGNAL turns a write to a broken connection into an error return instead of
        // SIGPIPE.
        const ssize_t r = ::send(fd_, data, static_cast<size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r >= 0)
            return r;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        close();
        return -1;
    }
}

// Returns true only when every byte was sent. For example, 10 bytes sent as 6 now and 4 after a
// poll give true. A deadline that expires in between closes the connection and gives false.
bool TcpConnection::writeAll(const QByteArray& bytes, int timeoutMs, const Abandoned& abandoned)
{
    const QDeadlineTimer deadline(timeoutMs);
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const qsizetype r = writeSome(bytes.constData() + sent, bytes.size() - sent);
        if (r < 0)
            return false;
        sent += r;
        if (sent == bytes.size())
            break;
        // Stopping part-way would leave half a packet on the stream, so the connection is closed,
        // not just left.
        if (deadline.hasExpired() || (abandoned && abandoned())) {
            close();
            return false;
        }
        short revents = 0;
        // A poll that merely times out is not an error here: the loop calls writeSome again and
        // checks the deadline.
        if (pollOne(fd_, POLLOUT, sliceOf(deadline), revents) < 0) {
            close();
            return false;
        }
    }
    return true;
}

} // namespace posshell::mqtt
