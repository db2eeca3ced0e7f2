/*
 * Serves HTTP/1.0 on a loopback port chosen by the kernel, with one thread that accepts and one
 * worker thread per connection. Each worker reads up to the end of the request head, records it,
 * answers according to the path and closes the connection. put() and requests() share the
 * path-to-body map and the request log with the workers under a single mutex, while stop_ and
 * dripped_ are atomics read across threads. The destructor ends the drip, shuts the listening
 * socket so accept returns, then joins every thread.
 */
#pragma once
// A small HTTP/1.0 server on 127.0.0.1 for the HTTP client tests. Paths:
//   /body/<n>     n bytes of 'b' with Content-Length;  /bare/<n>: the same without a length
//   /drip         one byte every 50 ms until the server stops (never stalls, never ends)
//   /302          a redirect to /body/10 with a body of its own
//   anything else the registered body (put), else 404
// Every request's head is recorded; bytesSent() counts the drip's bytes.

#include <QByteArray>
#include <QMap>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace posshell::test {

class HttpPeer {
public:
    HttpPeer()
    {
        // SOCK_CLOEXEC keeps the listening socket from being inherited by programs the tests
        // start.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // sin_port stays 0 from the zero initialisation, so bind picks a free port, which
        // getsockname then reads back into port_.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            // accept fails once the destructor shuts and closes fd_, ending the loop; until that
            // join, workers_ is touched only by this thread.
            for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0;)
                workers_.emplace_back([this, c] { serve(c); });
        });
    }
    ~HttpPeer()
    {
        // stop_ is set first so a worker in the drip loop finishes after its current byte;
        // otherwise joining it would wait as long as its client stays connected.
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
        for (auto& t : workers_)
            t.join();
    }
    HttpPeer(const HttpPeer&) = delete;
    HttpPeer& operator=(const HttpPeer&) = delete;

    QByteArray url(const QByteArray& path) const
    {
        return "http://127.0.0.1:" + QByteArray::number(port_) + path;
    }
    void put(const QByteArray& path, const QByteArray& body)
    {
        std::lock_guard lock(mutex_);
        bodies_[path] = body;
    }
    std::vector<QByteArray> requests() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    qint64 bytesSent() const { return dripped_; }

private:
    static bool send(int c, const QByteArray& bytes)
    {
        // Loops because send may write fewer bytes than asked; MSG_NOSIGNAL makes a closed
        // connection a failed return instead of SIGPIPE, and any result of zero or less reports
        // failure.
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t n = ::send(c, bytes.constData() + done,
                                     static_cast<size_t>(bytes.size() - done), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }

    void serve(int c)
    {
        QByteArray head;
        char buf[4096];
        // A client that closes before the blank line leaves a partial head, which is still
        // recorded and answered; body bytes that arrive in the same read stay in the recorded
        // head.
        while (!head.contains("\r\n\r\n")) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            head.append(buf, n);
        }
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(head);
        }
        // The path is the second space-separated word of the request line with its query, so
        // "/302?x" falls through to the map lookup.
        const QList<QByteArray> line = head.left(head.indexOf("\r\n")).split(' ');
        const QByteArray path = line.size() > 1 ? line[1] : QByteArray();
        if (path == "/drip") {
            send(c, "HTTP/1.0 200 OK\r\n\r\n");
            while (!stop_ && send(c, "d")) {
                ++dripped_;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        } else if (path == "/302") {
            send(
                c,
                "HTTP/1.0 302 Found\r\nLocation: /body/10\r\nContent-Length: 10\r\n\r\nlogin page");
        } else if (path.startsWith("/body/") || path.startsWith("/bare/")) {
            // "/body/10" gives mid(6) = "10", hence ten 'b' bytes; a count that is not a number
            // gives an empty body.
            const QByteArray body(path.mid(6).toLongLong(), 'b');
            const QByteArray length =
                path.startsWith("/body/")
                    ? "Content-Length: " + QByteArray::number(body.size()) + "\r\n"
                    : QByteArray();
            // Without Content-Length the client can find the end of a /bare body only when the
            // connection closes.
            send(c, "HTTP/1.0 200 OK\r\n" + length + "\r\n" + body);
        } else {
            QByteArray body;
            bool found = false;
            {
                std::lock_guard lock(mutex_);
                // Both reads happen under one lock so that a concurrent put cannot change the
                // entry between them.
                found = bodies_.contains(path);
                body = bodies_.value(path);
            }
            send(c, found ? "HTTP/1.0 200 OK\r\nContent-Length: " +
                                QByteArray::number(body.size()) + "\r\n\r\n" + body
                          : QByteArray("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"));
        }
        ::close(c);
    }

    int fd_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<qint64> dripped_{0};
    std::thread thread_;
    std::vector<std::thread> workers_;
    mutable std::mutex mutex_; // guards bodies_ and requests_
    QMap<QByteArray, QByteArray> bodies_;
    std::vector<QByteArray> requests_;
};

} // namespace posshell::test
