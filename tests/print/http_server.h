/*
 * The constructor binds a listening socket and starts an accept loop on its own thread, and each
 * connection is served on a new worker thread. A worker reads the request head up to the blank
 * line, then the body up to Content-Length, records both under the mutex, and answers by the first
 * path segment from the bodies registered with put. Tests build addresses with url and read back
 * what arrived with requests and bodies. The destructor sets stop_ and shuts the socket so accept
 * fails, then joins the loop and every worker, which also ends stalled answers.
 */
#pragma once
// A small HTTP/1.0 server on 127.0.0.1 for the template download and market tests. Paths:
// "/<name>" serves a registered body whole; "/slow/<name>" in pieces with pauses; "/cut/<name>"
// announces the whole length and closes after half; "/stall/<name>" sends half and then nothing
// until the server stops; "/status/<code>[/...]" answers that status. Every request is recorded,
// with the body a request carries (Content-Length).

#include <QByteArray>
#include <QMap>
#include <QString>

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

class HttpServer {
public:
    HttpServer()
    {
        // The address is zero-initialised, so its port is 0 and the system picks a free one, read
        // back by getsockname; the thread starts last, once fd_ and port_ hold their values.
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { loop(); });
    }
    ~HttpServer()
    {
        // stop_ goes first so that slow and stall workers leave their loops, and shutdown makes
        // the blocked accept return an error.
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
        for (auto& t : workers_)
            t.join();
    }

    // A later put under the same name replaces the body; it may run while workers are serving,
    // hence the lock.
    void put(const QString& name, const QByteArray& body, const QByteArray& type = "text/plain")
    {
        std::lock_guard lock(mutex_);
        bodies_[name] = {body, type};
    }
    QString url(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
    }
    // Every request's head (request line and headers), in arrival order.
    std::vector<QByteArray> requests() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Every request's body, in the same order.
    std::vector<QByteArray> bodies() const
    {
        std::lock_guard lock(mutex_);
        return requestBodies_;
    }

private:
    struct Body {
        QByteArray data;
        QByteArray type;
    };

    void loop()
    {
        while (!stop_) {
            // accept fails once the destructor shuts the socket, which ends the loop.
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                break;
            workers_.emplace_back([this, c] { serve(c); });
        }
    }

    // Loops because send may take only part of the buffer; MSG_NOSIGNAL keeps a client that
    // already closed from raising SIGPIPE, and on any error the rest is dropped silently.
    static void send(int c, const QByteArray& bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::send(c, bytes.constData() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += n;
        }
    }

    void serve(int c)
    {
        QByteArray head;
        char buf[4096];
        // A read may run past the blank line; those extra bytes are the start of the body and are
        // split off right after the loop.
        while (!head.contains("\r\n\r\n")) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            head.append(buf, n);
        }
        const qsizetype end = head.indexOf("\r\n\r\n");
        QByteArray content = end < 0 ? QByteArray() : head.mid(end + 4);
        head.truncate(end < 0 ? head.size() : end + 4);
        qsizetype length = 0;
        // Header names are matched case-insensitively, 15 is the length of content-length:, and a
        // repeated header overwrites the earlier value.
        for (const QByteArray& field : head.split('\n'))
            if (field.toLower().startsWith("content-length:"))
                length = field.mid(15).trimmed().toLongLong();
        while (content.size() < length) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            content.append(buf, n);
        }
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(head);
            requestBodies_.push_back(content);
        }
        // Example: GET /slow/a/b.txt?x=1 gives path /slow/a/b.txt, mode slow and name a/b.txt; a
        // single segment such as /menu gives an empty mode and the name menu.
        const QList<QByteArray> line = head.left(head.indexOf("\r\n")).split(' ');
        QString path = line.size() > 1 ? QString::fromUtf8(line[1]) : QString();
        if (path.contains(QLatin1Char('?')))
            path.truncate(path.indexOf(QLatin1Char('?')));
        const QStringList parts = path.mid(1).split(QLatin1Char('/'));
        QString mode = parts.size() > 1 ? parts[0] : QString();
        const QString name = parts.size() > 1 ? parts.mid(1).join(QLatin1Char('/')) : parts[0];
        // /status/503/x answers HTTP/1.0 503 Failed with an 11-byte body; anything after the code
        // is ignored.
        if (mode == QLatin1String("status")) {
            send(c, "HTTP/1.0 " + name.section(QLatin1Char('/'), 0, 0).toLatin1() +
                        " Failed\r\nContent-Length: 11\r\n\r\nerror page\n");
            ::close(c);
            return;
        }
        Body body;
        {
            std::lock_guard lock(mutex_);
            auto it = bodies_.find(name);
            if (it == bodies_.end()) {
                send(c, "HTTP/1.0 404 Not Found\r\nContent-Length: 10\r\n\r\nnot found\n");
                ::close(c);
                return;
            }
            // The body is copied under the lock so that the slow sending below runs without
            // holding it.
            body = *it;
        }
        send(c, "HTTP/1.0 200 OK\r\nContent-Type: " + body.type +
                    "\r\nContent-Length: " + QByteArray::number(body.data.size()) + "\r\n\r\n");
        const QByteArray& d = body.data;
        if (mode == QLatin1String("slow")) {
            // piece is size/8 + 1, giving at most eight pieces: 100 bytes go out as pieces of 13,
            // eight sends 120 ms apart.
            const qsizetype piece = d.size() / 8 + 1;
            for (qsizetype i = 0; i < d.size() && !stop_; i += piece) {
                send(c, d.mid(i, piece));
                std::this_thread::sleep_for(std::chrono::milliseconds(120));
            }
        } else if (mode == QLatin1String("cut")) {
            // Content-Length already announced the full size, so the client sees the connection
            // close with half the body missing.
            send(c, d.left(d.size() / 2));
        } else if (mode == QLatin1String("stall")) {
            send(c, d.left(d.size() / 2));
            // Only the destructor ends this wait, polling stop_ every 20 ms.
            while (!stop_)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else {
            send(c, d);
        }
        ::close(c);
    }

    int fd_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<std::thread> workers_;
    mutable std::mutex mutex_;
    QMap<QString, Body> bodies_;
    std::vector<QByteArray> requests_;
    std::vector<QByteArray> requestBodies_;
};

} // namespace posshell::test
