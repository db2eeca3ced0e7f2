#pragma once
// One plain TCP connection to the broker: connect (name lookup included) within a time limit,
// close, connected-test, and reads and writes that never block, for a thread that waits on the
// descriptor itself.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

struct addrinfo;

namespace posshell::mqtt {

// Held through std::shared_ptr: the reader thread keeps its own reference while another thread
// closes the connection, so the descriptor it polls is never closed and reused under it.
// A QObject only so that it can be the Sender of the socket notifications.
class TcpConnection : public QObject {
public:
    // Returns true when the caller no longer wants the connection being made.
    using Abandoned = std::function<bool()>;

    // Resolves host and connects to port, the whole within timeoutMs. A name (not a numeric
    // address) is looked up on a helper thread of its own, which is left behind when the time
    // runs out or abandoned() turns true (checked every PollSliceMs): a name server that never
    // answers costs a thread for a while, never the caller's time.
    // Returns the connection, or nullptr with a reason in error (empty host, port outside
    // 1..65535, name not resolved, lookup timed out, refused, timed out, abandoned).
    static std::shared_ptr<TcpConnection> open(const QString& host, int port, int timeoutMs,
                                               const Abandoned& abandoned, QString& error);

    ~TcpConnection() override;
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // False once close() ran or a read or write found the connection broken.
    bool up() const { return up_.load(); }

    // Shuts the connection down in both directions and marks it down; a thread blocked in a
    // wait on it returns at once. The descriptor itself is closed by the destructor.
    void close();

    // The descriptor, for poll().
    int descriptor() const { return fd_; }

    // Reads what is waiting, at most max bytes, without blocking. Returns the count read, 0 when
    // nothing is waiting, -1 at the end of the stream or on an error (the connection is then
    // marked down).
    qsizetype readSome(char* buf, qsizetype max);

    // Writes as much of the n bytes as the connection takes now, without blocking. Returns the
    // count written (0 when it takes none now), -1 on an error (marked down).
    qsizetype writeSome(const char* data, qsizetype n);

    // Writes all bytes, waiting for the peer in slices of PollSliceMs, at most timeoutMs in
    // all. Returns false when they could not all be written or abandoned() turned true (the
    // connection is then marked down).
    bool writeAll(const QByteArray& bytes, int timeoutMs, const Abandoned& abandoned);

    static constexpr int PollSliceMs = 50;

    // The function that resolves names (getaddrinfo's signature). Tests replace it to stand for
    // a name server that never answers; nullptr restores getaddrinfo.
    using NameLookup = int (*)(const char* host, const char* service, const addrinfo* hints,
                               addrinfo** result);
    static void setNameLookup(NameLookup lookup);

private:
    explicit TcpConnection(int fd) : fd_(fd) {}

    int fd_ = -1;
    std::atomic<bool> up_{true};
};

} // namespace posshell::mqtt
