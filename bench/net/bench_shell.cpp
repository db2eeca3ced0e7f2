// The shell's side of the net benchmark: the net module on a main thread with a page that
// counts the scripts it is handed and a 10 ms timer that records its longest gap (a stalled
// main thread shows there). Starts the relay with "启动服务器" on the given port and target.
// Reads commands from stdin: "reset" clears the gap record, "report" prints
// "scripts=N max_gap_ms=M rss_kib=R".
#include "net/module.h"

#include "bridge/console_channel.h"
#include "bridge/dialog_channel.h"
#include "platform/inifile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <unistd.h>

using namespace posshell;

namespace {

class CountingPage : public bridge::Page {
public:
    void runPageScript(const QString&) override { ++scripts; }
    void processPendingEvents() override { QCoreApplication::processEvents(); }
    long scripts = 0;
};

class NoWindow : public net::NetWindow {
public:
    void showMessage(const QString& text, const QString&) override
    {
        std::fprintf(stderr, "box: %s\n", text.toUtf8().constData());
    }
    QString applicationTitle() const override { return QStringLiteral("bench"); }
    void watchDownloads(std::function<void(const net::BrowserDownload&)>) override {}
};

long rssKib()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: net_bench_shell PORT TARGET_URL\n");
        return 2;
    }
    QTemporaryDir dir;
    platform::IniFile posIni(dir.filePath(QStringLiteral("pos.ini")));
    platform::IniFile qvIni(dir.filePath(QStringLiteral("qv.ini")));
    bridge::Environment env{posIni, qvIni, dir.path(), QString(), {}, QString(), QString()};
    CountingPage page;
    bridge::ConsoleChannel console(page);
    bridge::DialogChannel dialogs(page);
    NoWindow window;
    net::Module module(window);
    bridge::Channels channels{console, dialogs};
    module.bind(channels, page, env);
    // A third argument "quiet" leaves the page template empty: the relay alone, no main thread.
    const QString tmpl = argc > 3 && QByteArray(argv[3]) == "quiet"
                             ? QString()
                             : QStringLiteral("onRelay('[return]','[val]')");
    dialogs.processCommandText(
        QStringLiteral("cmd_body={\"cmd\":\"启动服务器\",\"回传URL\":\"%1\",\"接收事件\":"
                       "\"%3\",\"操作类型\":\"pay\",\"端口\":\"%2\"}")
            .arg(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[1]), tmpl));
    if (!module.relayServer()->running())
        return 1;

    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 maxGap = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        maxGap = std::max(maxGap, now - last);
        last = now;
    });
    timer.start(10);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        std::string line;
        if (!std::getline(std::cin, line)) {
            app.quit();
            return;
        }
        if (line == "reset") {
            maxGap = 0;
            last = clock.elapsed();
        } else if (line == "report") {
            std::printf("scripts=%ld max_gap_ms=%lld rss_kib=%ld\n", page.scripts,
                        static_cast<long long>(maxGap), rssKib());
            std::fflush(stdout);
        }
    });
    std::printf("ready\n");
    std::fflush(stdout);
    const int rc = app.exec();
    module.shutdown();
    return rc;
}
