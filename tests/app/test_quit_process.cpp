// The shell ends in order with work in flight in every module: SIGTERM while a template download
// drips in, a relay forward waits at its target, MQTT waits for a broker that never answers, the
// scale's line is held by XOFF with writes queued, a drawer job waits for a silent print server
// and a command-server request waits behind the running command. The process ends promptly with
// exit status 0, and the waiting request is told its command did not run.
#include "support/pty_pair.h"
#include "support/wait.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace {

// A loopback listener served by a thread of its own: serve(fd) gets each connection; the
// thread ends when the object goes.
class Listener {
public:
    explicit Listener(std::function<void(int fd, const std::atomic<bool>& stop)> serve)
        : serve_(std::move(serve))
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                timeval tv{0, 100000};
                fd_set set;
                FD_ZERO(&set);
                FD_SET(fd_, &set);
                if (::select(fd_ + 1, &set, nullptr, nullptr, &tv) <= 0)
                    continue;
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0)
                    continue;
                ++connections;
                serve_(c, stop_);
                clients_.push_back(c);
            }
        });
    }
    ~Listener()
    {
        stop_ = true;
        thread_.join();
        for (int c : clients_)
            ::close(c);
        ::close(fd_);
    }
    int port() const { return port_; }
    std::atomic<int> connections{0};

private:
    std::function<void(int, const std::atomic<bool>&)> serve_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<int> clients_;
    std::thread thread_;
};

// Waits for cond, checking every 20 ms, for at most ms.
using posshell::test::waitUntil;

// curl against the shell, started at once and collected later.
std::unique_ptr<QProcess> startCurl(QStringList args)
{
    // The command server's key (pos.ini below); the relay ignores the header.
    args << QStringLiteral("-H")
         << QStringLiteral("X-Command-Server-Key: 0123456789abcdef0123456789abcdef");
    auto p = std::make_unique<QProcess>();
    p->start(QStringLiteral("curl"), QStringList{QStringLiteral("-s")} + args);
    return p;
}

QString commandUrl(int port)
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(port);
}

QString cmdField(const QString& json)
{
    return QStringLiteral("cmd=") +
           QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("cmd_body=") + json));
}

bool canConnect(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<quint16>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

int freePort()
{
    Listener l([](int, const std::atomic<bool>&) {});
    return l.port();
}

TEST(Quit, WithWorkInFlightInEveryModuleEndsPromptlyAndNormally)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs the test display";
    // Peers that never finish: they take the connection and keep it, silent or dripping.
    auto silent = [](int, const std::atomic<bool>&) {};
    Listener relayTarget(silent), broker(silent), printServer(silent);
    Listener templates([](int fd, const std::atomic<bool>&) {
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n<report";
        [[maybe_unused]] ssize_t n = ::write(fd, head.constData(), head.size());
    });
    posshell::test::PtyPair scale;
    ASSERT_TRUE(scale.ok());
    const int relayPort = freePort();
    const int commandPort = freePort();

    QTemporaryDir home;
    const QString page = QStringLiteral("file://") + home.filePath(QStringLiteral("page.html"));
    QFile html(home.filePath(QStringLiteral("page.html")));
    ASSERT_TRUE(html.open(QIODevice::WriteOnly));
    html.write(
        QStringLiteral("<html><body>till<script>"
                       "function dlg(o) { alert('cmd_body=' + JSON.stringify(o)); }"
                       "dlg({cmd: '启动服务器', '回传URL': 'http://127.0.0.1:%1/', '接收事件': 'x',"
                       " '端口': '%2'});"
                       "console.log('cmd=连接MQTT\\r\\nHost=127.0.0.1\\r\\nPort=%3\\r\\n"
                       "ClientID=till\\r\\n');"
                       "dlg({cmd: '连接电子秤', '串口': '%4'});"
                       "</script></body></html>")
            .arg(relayTarget.port())
            .arg(relayPort)
            .arg(broker.port())
            .arg(scale.path())
            .toUtf8());
    html.close();
    QFile ini(home.filePath(QStringLiteral("pos.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[系统设置]\r\nurl=%1\r\ncommand_server=1\r\n"
                             "command_server_key=0123456789abcdef0123456789abcdef\r\n"
                             "command_server_port=%2\r\n")
                  .arg(page)
                  .arg(commandPort)
                  .toUtf8());
    ini.close();

    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("POSSHELL_HOME"), home.path());
    env.insert(QStringLiteral("POSSHELL_STATE_DIR"), home.path());
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    env.insert(QStringLiteral("CUPS_SERVER"),
               QStringLiteral("127.0.0.1:%1").arg(printServer.port()));
    QProcess shell;
    shell.setProcessEnvironment(env);
    shell.setProcessChannelMode(QProcess::ForwardedChannels);
    shell.start(QStringLiteral(POSSHELL_BINARY), QStringList());
    ASSERT_TRUE(shell.waitForStarted());

    // The page has started the relay, MQTT and the scale.
    termios t{};
    ASSERT_TRUE(waitUntil([&] {
        return canConnect(relayPort) && broker.connections > 0 &&
               ::tcgetattr(scale.slave(), &t) == 0 && (t.c_iflag & IXON);
    })) << "the page's set-up did not happen";
    ASSERT_TRUE(waitUntil([&] { return canConnect(commandPort); }));

    // The scale's line is held: writes queue behind XOFF.
    ASSERT_TRUE(scale.send("\x13"));
    std::vector<std::unique_ptr<QProcess>> clients;
    clients.push_back(startCurl({commandUrl(commandPort), QStringLiteral("--data"),
                                 cmdField(QStringLiteral("{\"cmd\":\"x\",\"写电子秤\":\"%1\"}")
                                              .arg(QString(200000, QLatin1Char('9'))))}));
    // A drawer job at the silent print server.
    clients.push_back(startCurl({commandUrl(commandPort) + QStringLiteral("?") +
                                 cmdField(QStringLiteral("{\"cmd\":\"开钱箱\"}"))}));
    ASSERT_TRUE(waitUntil([&] { return printServer.connections > 0; }));
    // A forward held at the relay target.
    clients.push_back(startCurl({QStringLiteral("http://127.0.0.1:%1/?body=x").arg(relayPort)}));
    ASSERT_TRUE(waitUntil([&] { return relayTarget.connections > 0; }));
    // A print whose template download drips in, and a request queued behind it.
    clients.push_back(
        startCurl({commandUrl(commandPort) + QStringLiteral("?") +
                   cmdField(QStringLiteral("{\"cmd\":\"打印\",\"操作\":\"打印\",\"mb_file\":\"r\","
                                           "\"FileID\":\"shop\",\"UserKEY\":\"k\",\"body\":\"{}\","
                                           "\"update_rmf\":\"http://127.0.0.1:%1/r.rmf\"}")
                                .arg(templates.port()))}));
    ASSERT_TRUE(waitUntil([&] { return templates.connections > 0; }));
    auto queued = startCurl({commandUrl(commandPort) + QStringLiteral("?") +
                             cmdField(QStringLiteral("{\"cmd\":\"开钱箱\"}"))});
    ASSERT_TRUE(queued->waitForStarted());

    QElapsedTimer sinceSignal;
    sinceSignal.start();
    ::kill(static_cast<pid_t>(shell.processId()), SIGTERM);
    const bool ended = shell.waitForFinished(2000);
    const qint64 took = sinceSignal.elapsed();
    if (!ended) {
        shell.kill();
        shell.waitForFinished();
    }
    EXPECT_TRUE(ended) << "still running " << took << " ms after SIGTERM";
    EXPECT_EQ(shell.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(shell.exitCode(), 0);

    // Whether it was still connecting or already waiting, it is not told its command ran.
    ASSERT_TRUE(queued->waitForFinished(10000));
    EXPECT_NE(queued->readAllStandardOutput(), R"(returnjson({ "code": "1","msg": "ok" }))");
    for (auto& c : clients) {
        if (!c->waitForFinished(10000))
            c->kill();
    }
}

} // namespace
