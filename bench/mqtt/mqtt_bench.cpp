// Measures TShowMQTT against a local mosquitto started here:
//  (a) publish throughput: N QoS 0 messages of 100 bytes, timed until mosquitto_sub has
//      received them all, against mosquitto_pub -l sending the same number of 100-byte lines;
//  (b) receive latency: publish (by a second client) to OnPublish on the main thread, one
//      message at a time while the receiving client is idle; p50 and p99.
#include "mqtt/showmqtt.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

using posshell::mqtt::TShowMQTT;
using Clock = std::chrono::steady_clock;

namespace {

// Binds a loopback socket to port 0 so the kernel picks a free port, reads that port back and
// closes the socket, leaving the number for mosquitto's listener.
int freePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Pumps Qt events in 10 ms slices with a 1 ms sleep until pred holds, so signals from the clients
// still arrive. Returns false once more than ms milliseconds have passed.
bool waitFor(const std::function<bool()>& pred, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Host and port arguments shared by every mosquitto_pub and mosquitto_sub call.
QStringList base(int port)
{
    return {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
            QString::number(port)};
}

// mosquitto_sub counting count messages on topic; ready once the retained marker arrived.
struct Sink {
    QProcess p;
    // stdbuf -oL makes mosquitto_sub flush each line so that the marker shows at once. -F %t
    // prints only topics, and -C count+1 makes it exit after the retained bench/ready plus count
    // bench/a messages.
    bool start(int port, int count)
    {
        p.start(QStringLiteral("stdbuf"),
                QStringList{QStringLiteral("-oL"), QStringLiteral("mosquitto_sub")} + base(port) +
                    QStringList{QStringLiteral("-t"), QStringLiteral("bench/ready"),
                                QStringLiteral("-t"), QStringLiteral("bench/a"),
                                QStringLiteral("-C"), QString::number(count + 1),
                                QStringLiteral("-F"), QStringLiteral("%t")});
        QByteArray out;
        QElapsedTimer t;
        t.start();
        // The broker sends the retained bench/ready on subscribe, so seeing it within 5 s shows
        // the subscriptions are active before any timed publish.
        while (t.elapsed() < 5000) {
            p.waitForReadyRead(50);
            out += p.readAllStandardOutput();
            if (out.contains("bench/ready"))
                return true;
        }
        return false;
    }
    // Waits until every message arrived; discards the output as it comes.
    bool finish(int ms)
    {
        QElapsedTimer t;
        t.start();
        // mosquitto_sub exits by itself after count+1 messages, so a clean exit within ms means
        // all of them arrived. Reading keeps its output pipe from filling.
        while (p.state() != QProcess::NotRunning && t.elapsed() < ms) {
            p.waitForReadyRead(5);
            p.readAllStandardOutput();
        }
        return p.state() == QProcess::NotRunning && p.exitCode() == 0;
    }
};

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int messages = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int samples = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int rounds = 3;

    QTemporaryDir dir;
    const int port = freePort();
    {
        QFile conf(dir.filePath(QStringLiteral("mosquitto.conf")));
        conf.open(QIODevice::WriteOnly);
        // persistence false keeps the broker from storing anything on disk, and
        // max_queued_messages 0 removes the queue limit. The user line names the current user for
        // the broker to run as.
        QByteArray text = "listener " + QByteArray::number(port) + " 127.0.0.1\n" +
                          "allow_anonymous true\npersistence false\nmax_queued_messages 0\n";
        if (passwd* pw = ::getpwuid(::geteuid()))
            text += QByteArray("user ") + pw->pw_name + "\n";
        conf.write(text);
    }
    QProcess broker;
    broker.setStandardOutputFile(QProcess::nullDevice());
    broker.setStandardErrorFile(QProcess::nullDevice());
    broker.start(QStringLiteral("mosquitto"),
                 {QStringLiteral("-c"), dir.filePath(QStringLiteral("mosquitto.conf"))});
    // A fixed 300 ms lets mosquitto open its listener before the retained marker, which every Sink
    // waits for, is published.
    QThread::msleep(300);
    QProcess::execute(QStringLiteral("mosquitto_pub"),
                      base(port) + QStringList{QStringLiteral("-r"), QStringLiteral("-t"),
                                               QStringLiteral("bench/ready"), QStringLiteral("-m"),
                                               QStringLiteral("1")});

    // ---- (a) throughput
    const QString line(100, QLatin1Char('x'));
    // Each line in the file is 100 characters plus a newline, and mosquitto_pub -l sends each line
    // as one message.
    const QString text99(99, QLatin1Char('x')); // + the closing zero byte = 100 bytes
    const QString linesFile = dir.filePath(QStringLiteral("lines"));
    {
        QFile f(linesFile);
        f.open(QIODevice::WriteOnly);
        QByteArray all;
        for (int i = 0; i < messages; ++i)
            all += line.toLatin1() + '\n';
        f.write(all);
    }
    TShowMQTT client;
    client.setPort(port);
    client.setClientID(QStringLiteral("bench-pub"));
    client.setActive(true);
    // Publishing starts only after the broker has accepted the client; otherwise the run stops
    // with 1.
    if (!waitFor([&] { return client.accepted(); }, 5000)) {
        std::fprintf(stderr, "client not accepted by the broker\n");
        return 1;
    }
    double bestClient = 1e9, bestReference = 1e9, bestHandOver = 1e9;
    for (int r = 0; r < rounds; ++r) {
        Sink sink;
        if (!sink.start(port, messages))
            return 1;
        // The clock starts after the sink is ready. bestHandOver stops when the publish calls have
        // returned, and bestClient stops when mosquitto_sub has every message.
        auto t0 = Clock::now();
        for (int i = 0; i < messages; ++i)
            client.MQTTPublish(QStringLiteral("bench/a"), text99);
        bestHandOver = std::min(bestHandOver, seconds(Clock::now() - t0));
        if (!sink.finish(60000)) {
            std::fprintf(stderr, "mosquitto_sub did not receive all from the client\n");
            return 1;
        }
        bestClient = std::min(bestClient, seconds(Clock::now() - t0));

        Sink sink2;
        if (!sink2.start(port, messages))
            return 1;
        QProcess pub;
        pub.setStandardInputFile(linesFile);
        // t0 is taken before pub.start, so the reference time includes starting mosquitto_pub.
        t0 = Clock::now();
        pub.start(QStringLiteral("mosquitto_pub"),
                  base(port) + QStringList{QStringLiteral("-t"), QStringLiteral("bench/a"),
                                           QStringLiteral("-l")});
        if (!sink2.finish(60000)) {
            std::fprintf(stderr, "mosquitto_sub did not receive all from mosquitto_pub\n");
            return 1;
        }
        bestReference = std::min(bestReference, seconds(Clock::now() - t0));
        pub.waitForFinished(5000);
    }
    std::printf("(a) publish %d x 100 B QoS 0, until mosquitto_sub has all (best of %d)\n",
                messages, rounds);
    std::printf("    TShowMQTT        %8.3f s  %10.0f msg/s\n", bestClient, messages / bestClient);
    std::printf("    (TShowMQTT's publish calls themselves returned after %.3f s)\n", bestHandOver);
    std::printf("    mosquitto_pub -l %8.3f s  %10.0f msg/s\n", bestReference,
                messages / bestReference);
    // Above 1 means the shell's client finished sooner: a reference of 1.2 s against a client's
    // 1.0 s prints 1.20.
    std::printf("    ratio mosquitto_pub time / TShowMQTT time = %.2f (goal >= 1.00)\n",
                bestReference / bestClient);

    // ---- (b) latency
    TShowMQTT receiver;
    Clock::time_point arrived;
    int received = 0;
    QEventLoop loop;
    // Records the arrival time and quits the loop, so each sample ends the moment the callback
    // runs.
    receiver.OnPublish = [&](QObject*, const QString&, const QString&) {
        arrived = Clock::now();
        ++received;
        loop.quit();
    };
    receiver.setPort(port);
    receiver.setClientID(QStringLiteral("bench-sub"));
    receiver.setActive(true);
    if (!waitFor([&] { return receiver.accepted(); }, 5000))
        return 1;
    receiver.MQTTSubscribe(QStringLiteral("bench/lat"));
    // A predicate that never holds simply pumps events for 300 ms, giving the subscription time to
    // reach the broker before sampling starts.
    waitFor([] { return false; }, 300);
    std::vector<double> ms;
    QTimer guard;
    guard.setSingleShot(true);
    // The 2 s guard also quits the loop, and an unchanged received count then tells a timeout from
    // a delivery.
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    for (int i = 0; i < samples; ++i) {
        QThread::msleep(10); // let the receiver go idle on its socket
        const int before = received;
        const auto t0 = Clock::now();
        // One client publishes and the other receives through the broker, so each sample covers
        // the whole path up to OnPublish.
        client.MQTTPublish(QStringLiteral("bench/lat"), QStringLiteral("ping"));
        guard.start(2000);
        loop.exec();
        if (received == before) {
            std::fprintf(stderr, "message %d lost\n", i);
            return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(arrived - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    // Percentiles are indexes into the sorted samples: with 1000 samples, p50 is ms[500] and p99
    // is ms[990].
    const double p50 = ms[ms.size() / 2];
    const double p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    std::printf("(b) receive latency, publish to OnPublish, %d messages one at a time\n", samples);
    std::printf("    p50 %.3f ms   p99 %.3f ms   max %.3f ms\n", p50, p99, ms.back());
    std::printf("    ratio p99 / 5 ms goal = %.3f (goal < 1.00)\n", p99 / 5.0);

    client.setActive(false);
    receiver.setActive(false);
    broker.terminate();
    broker.waitForFinished(3000);
    return 0;
}
