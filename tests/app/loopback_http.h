/*
 * Serves HTTP for page tests from the Qt event loop. The constructor listens on port 0 and serves
 * each pending connection. Each socket collects its bytes until the end of the headers, appends
 * the decoded request target to the caller's list, answers from bodies_ by path with a 302, a 200
 * or a 404, then disconnects. setPage and setRedirect share one map keyed by path, so a later call
 * replaces an earlier one.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 and a free port for page tests: serves fixed bodies by
// path and records every request line's target, which pages use as beacons.

#include <QHash>
#include <QHostAddress>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <memory>

namespace posshell::test {

class LoopbackHttp : public QTcpServer {
public:
    // requests: where every request target (path and query, percent-decoded) is appended.
    explicit LoopbackHttp(QStringList& requests) : requests_(requests)
    {
        // Port 0 lets the system pick a free port, which origin reads back through serverPort.
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // All waiting connections are taken in one signal.
            while (QTcpSocket* s = nextPendingConnection())
                serve(s);
        });
    }

    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }
    void setPage(const QString& path, const QString& body,
                 const QByteArray& type = "text/html; charset=utf-8")
    {
        bodies_[path] = {type, body.toUtf8()};
    }
    // Answers path with a redirection to location.
    void setRedirect(const QString& path, const QString& location)
    {
        // The type "redirect" marks the entry, and data holds the Location value.
        bodies_[path] = {"redirect", location.toUtf8()};
    }

private:
    struct Body {
        QByteArray type;
        QByteArray data;
    };

    void serve(QTcpSocket* socket)
    {
        // The buffer is shared with the lambda so that bytes from several readyRead signals build
        // up until the blank line after the headers.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            if (!buffer->contains("\r\n\r\n"))
                return;
            // For the request line "GET /a?b=1 HTTP/1.1", the target is "/a?b=1" and the path used
            // for lookup is "/a"; any request body is ignored.
            const QList<QByteArray> line = buffer->left(buffer->indexOf("\r\n")).split(' ');
            const QString target = line.size() > 1 ? QUrl::fromPercentEncoding(line[1]) : QString();
            // The target is recorded before lookup, so requests answered with 404 are listed too.
            requests_ << target;
            const QString path = target.section(QLatin1Char('?'), 0, 0);
            QByteArray reply;
            if (auto it = bodies_.find(path); it != bodies_.end() && it->type == "redirect") {
                reply = "HTTP/1.1 302 Found\r\nLocation: " + it->data +
                        "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            } else if (it != bodies_.end()) {
                reply = "HTTP/1.1 200 OK\r\nContent-Type: " + it->type +
                        "\r\nCache-Control: no-store\r\nContent-Length: " +
                        QByteArray::number(it->data.size()) + "\r\nConnection: close\r\n\r\n" +
                        it->data;
            } else {
                reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            }
            socket->write(reply);
            // Each connection gets one reply; the disconnect leads to deleteLater on the socket.
            socket->disconnectFromHost();
        });
    }

    QStringList& requests_;
    QHash<QString, Body> bodies_;
};

} // namespace posshell::test
