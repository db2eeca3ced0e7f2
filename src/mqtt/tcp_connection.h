#pragma once
// One plain TCP connection to the broker: connect, close, connected-test, write a whole byte
// buffer, read exactly n bytes with a time-out, wait up to n ms for incoming bytes.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

namespace posshell::mqtt {

// Held through std::shared_ptr: the reader thread keeps its own reference while another thread
// closes the connection, so the descriptor it polls is never closed and reused under it.
// A QObject only so that it can be the Sender of the socket notifications.
class TcpConnection : public QObject {
public:
    enum class Wait {
        Readable, // bytes (or the end of the stream) are waiting
        Timeout,  // nothing arrived in time
        Failed,   // the connection is closed or broken
    };

    // Resolves host and connects to port, waiting at most connectTimeoutMs.
    // Returns the connection, or nullptr with a reason in error (empty host, port outside
    // 1..65535, name not resolved, refused, timed out).
    static std::shared_ptr<TcpConnection> open(const QString& host, int port, int connectTimeoutMs,
                                               QString& error);

    ~TcpConnection() override;
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // False once close() ran or a read or write found the connection broken.
    bool up() const { return up_.load(); }

    // Shuts the connection down in both directions and marks it down; a thread blocked in a
    // wait or read on it returns at once. The descriptor itself is closed by the destructor.
    void close();

    // Waits at most ms for incoming bytes.
    Wait waitReadable(int ms);

    // Reads exactly n bytes into buf; each wait for more bytes lasts at most timeoutMs.
    // Returns false on time-out, end of stream or error (the connection is then marked down
    // except on a plain time-out).
    bool readExact(char* buf, qsizetype n, int timeoutMs);

    // Writes all bytes; each wait for the peer to take more lasts at most timeoutMs.
    // Returns false when the bytes could not all be written (the connection is marked down).
    bool writeAll(const QByteArray& bytes, int timeoutMs);

private:
    explicit TcpConnection(int fd) : fd_(fd) {}

    int fd_ = -1;
    std::atomic<bool> up_{true};
};

} // namespace posshell::mqtt
