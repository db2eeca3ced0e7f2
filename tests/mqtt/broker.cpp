/*
 * Runs the outside parties for the MQTT tests: a mosquitto process started from a generated
 * configuration in a temporary folder and polled until its loopback port takes connections;
 * mosquitto_sub and mosquitto_pub child processes whose output or exit code the test reads; and a
 * raw-socket peer listening on a loopback port. The peer holds one client connection at a time. It
 * reads packets by decoding the fixed header and the variable-length remaining length, and it
 * writes given bytes back unchanged. Its waits are poll-based time-outs on the calling thread,
 * while readByClient looks up the client's own socket in this process and waits until both queues
 * are empty.
 */
#include "broker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace posshell::test::mqtt {
namespace {

// Port 0 asks the kernel for any free port. The port actually bound is read back into boundPort,
// which is left untouched when bind or listen fails and -1 is returned.
int listenLoopback(int port, int& boundPort)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // SO_REUSEADDR lets a port whose earlier connections still linger in TIME_WAIT be bound again.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    // For a request of port 0, getsockname yields the ephemeral port the kernel picked.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    boundPort = ntohs(a.sin_port);
    return fd;
}

// A refused connection gives false, so Broker::start uses this to learn when mosquitto listens.
bool canConnect(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

} // namespace

// Returns 0 when no listener could be opened, since port then keeps its initial value.
int freePort()
{
    int port = 0;
    int fd = listenLoopback(0, port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// ---- Broker

Broker::Broker(const QString& user, const QString& pwd, int port) : port_(port ? port : freePort())
{
    const QString conf = dir_.filePath(QStringLiteral("mosquitto.conf"));
    QFile f(conf);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray text = "listener " + QByteArray::number(port_) + " 127.0.0.1\n";
    text += "persistence false\n";
    text += "max_queued_messages 0\n";
    if (passwd* pw = ::getpwuid(::geteuid()))
        text += QByteArray("user ") + pw->pw_name + "\n"; // as root: do not switch users
    if (user.isEmpty()) {
        text += "allow_anonymous true\n";
    } else {
        const QString file = dir_.filePath(QStringLiteral("passwd"));
        // mosquitto_passwd -b -c creates the password file holding just this user and password. A
        // nonzero exit is recorded as a test failure, but the broker is still configured and
        // started.
        int rc = QProcess::execute(QStringLiteral("mosquitto_passwd"),
                                   {QStringLiteral("-b"), QStringLiteral("-c"), file, user, pwd});
        EXPECT_EQ(rc, 0) << "mosquitto_passwd failed";
        text += "allow_anonymous false\npassword_file " + file.toUtf8() + "\n";
    }
    // The configuration must be complete on disk before start, which passes it to mosquitto with
    // -c.
    f.write(text);
    f.close();
    start();
}

Broker::~Broker()
{
    stop();
}

bool Broker::running() const
{
    // process_ is null before the first start and after stop, so both read as not running.
    return process_ && process_->state() == QProcess::Running;
}

void Broker::start()
{
    // Stopping first makes a second call a restart on the same port_ and configuration.
    stop();
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::MergedChannels);
    // Output and errors go to one log that is appended across restarts, so the failure message
    // below shows every run.
    process_->setStandardOutputFile(dir_.filePath(QStringLiteral("mosquitto.log")),
                                    QIODevice::Append);
    process_->start(QStringLiteral("mosquitto"),
                    {QStringLiteral("-c"), dir_.filePath(QStringLiteral("mosquitto.conf"))});
    // Waits up to 5 s until the process exits or a connection succeeds. Success also needs the
    // process still running, so a port answered by some other listener after mosquitto died counts
    // as failure.
    if (waitUntil([&] { return process_->state() == QProcess::NotRunning || canConnect(port_); },
                  5000) &&
        process_->state() != QProcess::NotRunning)
        return;
    // The log is attached to a non-fatal failure, and the test goes on.
    QFile log(dir_.filePath(QStringLiteral("mosquitto.log")));
    log.open(QIODevice::ReadOnly);
    ADD_FAILURE() << "mosquitto did not start on port " << port_ << ": "
                  << log.readAll().toStdString();
}

void Broker::stop()
{
    if (!process_)
        return;
    // terminate is tried first; kill follows only if the process has not ended within 3 s.
    // process_ is reset either way.
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(3000)) {
            process_->kill();
            process_->waitForFinished(3000);
        }
    }
    process_.reset();
}

// ---- Subscriber

Subscriber::Subscriber(int port, const QString& topic)
{
    // Line-buffered, so that "Subscribed" and each message reach the pipe as they happen.
    process_.start(QStringLiteral("stdbuf"),
                   {QStringLiteral("-oL"), QStringLiteral("mosquitto_sub"), QStringLiteral("-h"),
                    QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port),
                    QStringLiteral("-t"), topic, QStringLiteral("-d"), QStringLiteral("-F"),
                    QStringLiteral("MSG %x")});
}

Subscriber::~Subscriber()
{
    // Same order as Broker::stop: terminate, then kill after 3 s.
    process_.terminate();
    if (!process_.waitForFinished(3000)) {
        process_.kill();
        process_.waitForFinished(3000);
    }
}

void Subscriber::readAll()
{
    // out_ keeps everything printed since start, so payloads parses again from the beginning on
    // each call.
    out_ += process_.readAllStandardOutput();
}

bool Subscriber::ready(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        readAll();
        // mosquitto_sub prints this line under -d once the broker's SUBACK has arrived.
        if (out_.contains("Subscribed (mid:"))
            return true;
        process_.waitForReadyRead(50);
    }
    return false;
}

QStringList Subscriber::payloads()
{
    readAll();
    QStringList result;
    // With the format "MSG %x", each message line is "MSG " followed by the payload in hex. mid(4)
    // drops the prefix and trimmed removes a trailing CR or spaces.
    for (const QByteArray& line : out_.split('\n')) {
        if (line.startsWith("MSG"))
            result << QString::fromLatin1(line.mid(4)).trimmed();
    }
    return result;
}

bool Subscriber::waitForCount(int n, int ms)
{
    QElapsedTimer t;
    t.start();
    // Counting happens before the time check, so a count already reached returns true even with ms
    // 0. Each wait blocks at most 50 ms on this child's pipe alone.
    while (payloads().size() < n) {
        if (t.elapsed() > ms)
            return false;
        process_.waitForReadyRead(50);
    }
    return true;
}

bool publish(int port, const QString& topic, const QByteArray& payload)
{
    // The payload goes through a file passed with -f, so CR LF, backslashes and zero bytes reach
    // mosquitto_pub exactly. The folder is removed on return, after the process has finished.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("payload"));
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(payload);
    f.close();
    QProcess p;
    p.start(QStringLiteral("mosquitto_pub"),
            {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
             QString::number(port), QStringLiteral("-t"), topic, QStringLiteral("-f"), file});
    // True only if mosquitto_pub ended within 10 s, exited normally and returned 0.
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// ---- ScriptedPeer

ScriptedPeer::ScriptedPeer()
{
    // When no listener can be made, listen_ is -1 and port_ stays 0.
    listen_ = listenLoopback(0, port_);
}

ScriptedPeer::~ScriptedPeer()
{
    dropClient();
    if (listen_ >= 0)
        ::close(listen_);
}

bool ScriptedPeer::accept(int ms)
{
    // The earlier connection is closed first, so at most one client is held. The result is false
    // when none is pending within ms.
    dropClient();
    pollfd p{listen_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0)
        return false;
    client_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    return client_ >= 0;
}

void ScriptedPeer::dropClient()
{
    if (client_ >= 0)
        ::close(client_);
    client_ = -1;
}

// Each recv gets a fresh wait of up to ms, so the total time may exceed ms. A time-out, an error
// or an end of stream gives false, with part of buf filled.
bool ScriptedPeer::readExact(char* buf, int n, int ms)
{
    int got = 0;
    while (got < n) {
        pollfd p{client_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return false;
        ssize_t r = ::recv(client_, buf + got, static_cast<size_t>(n - got), 0);
        if (r <= 0)
            return false;
        got += static_cast<int>(r);
    }
    return true;
}

bool ScriptedPeer::readPacket(posshell::mqtt::codec::TMQTTMessage& packet, int ms)
{
    char b = 0;
    if (client_ < 0 || !readExact(&b, 1, ms))
        return false;
    packet.header = static_cast<quint8>(b);
    packet.remainingLength.clear();
    // Seven bits per byte, least significant first. For example, length bytes C1 02 give 0x41 +
    // 2*128 = 321. The raw length bytes are also kept so readRaw can rebuild the wire bytes, and
    // at most 4 are read.
    quint32 length = 0, multiplier = 1;
    do {
        if (!readExact(&b, 1, ms))
            return false;
        packet.remainingLength.append(b);
        length += (static_cast<quint8>(b) & 0x7F) * multiplier;
        multiplier *= 128;
    } while ((static_cast<quint8>(b) & 0x80) && packet.remainingLength.size() < 4);
    packet.body.resize(length);
    // Packets with no body, such as D0 00, need no further read.
    return length == 0 || readExact(packet.body.data(), static_cast<int>(length), ms);
}

QByteArray ScriptedPeer::readRaw(int ms)
{
    posshell::mqtt::codec::TMQTTMessage p;
    if (!readPacket(p, ms))
        return {};
    // Gives the exact wire bytes, e.g. C0 00 for a PINGREQ, or an empty array on time-out or
    // closed connection.
    return QByteArray(1, static_cast<char>(p.header)) + p.remainingLength + p.body;
}

bool ScriptedPeer::send(const QByteArray& bytes)
{
    // MSG_NOSIGNAL keeps a send to a connection the client closed from raising SIGPIPE. True only
    // when one send call took every byte.
    return client_ >= 0 && ::send(client_, bytes.constData(), static_cast<size_t>(bytes.size()),
                                  MSG_NOSIGNAL) == bytes.size();
}

// recv returning 0 means an orderly end of stream. Pending data instead consumes one byte and
// gives false. With no client, poll ignores the negative descriptor and times out.
bool ScriptedPeer::closedByClient(int ms)
{
    char b;
    pollfd p{client_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0)
        return false;
    return ::recv(client_, &b, 1, 0) == 0;
}

bool ScriptedPeer::readByClient(int ms)
{
    if (client_ < 0)
        return false;
    sockaddr_in mine{}, theirs{};
    socklen_t len = sizeof mine;
    if (::getsockname(client_, reinterpret_cast<sockaddr*>(&mine), &len) != 0)
        return false;
    len = sizeof theirs;
    if (::getpeername(client_, reinterpret_cast<sockaddr*>(&theirs), &len) != 0)
        return false;
    // The client's end: the socket of this process whose ends are the peer's, swapped.
    auto clientEnd = [&] {
        // Scans descriptors 0 to 1023 for a socket whose local port is the peer's remote port and
        // whose remote port is the peer's local one. Non-socket descriptors fail getsockname and
        // are skipped. Only ports are compared, since both ends are on loopback.
        for (int fd = 0; fd < 1024; ++fd) {
            sockaddr_in a{}, b{};
            socklen_t la = sizeof a, lb = sizeof b;
            if (fd != client_ && ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &la) == 0 &&
                a.sin_family == AF_INET && a.sin_port == theirs.sin_port &&
                ::getpeername(fd, reinterpret_cast<sockaddr*>(&b), &lb) == 0 &&
                b.sin_port == mine.sin_port)
                return fd;
        }
        return -1;
    };
    return waitUntil(
        [&] {
            // SIOCOUTQ on the peer's socket counts bytes not yet acknowledged, and FIONREAD on the
            // client's end counts bytes received but unread. Both zero means the client program
            // has taken everything.
            int unacked = 0, unread = 0;
            const int fd = clientEnd();
            return fd >= 0 && ::ioctl(client_, SIOCOUTQ, &unacked) == 0 && unacked == 0 &&
                   ::ioctl(fd, FIONREAD, &unread) == 0 && unread == 0;
        },
        ms, Events::Held);
}

bool ScriptedPeer::silent(int ms)
{
    // An end of stream also counts as readable, so a closed connection gives false here.
    pollfd p{client_, POLLIN, 0};
    return ::poll(&p, 1, ms) == 0;
}

QByteArray hex(const char* text)
{
    // Spaces are dropped before decoding, so "20 02 00 00" becomes four bytes.
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

} // namespace posshell::test::mqtt
