// The whole print command against Qt WebEngine's own print path, on the same 200-row receipt
// and the same CUPS queue, in one run: JSON in through the dialog channel until CUPS has
// accepted the job, against loading the receipt as HTML into a QWebEngineView and printing it
// with QWebEngineView::print (at 203 dpi) until it reports the job done. Five rounds; each round's
// ratio is the browser's mean over the command's mean. Then file_md5 of a 500 MB file against
// md5sum.
#include "../report/receipt_data.h"
#include "support/cups_server.h"
#include "print/digest.h"
#include "print/form_rm.h"
#include "print/module.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPageLayout>
#include <QPrinter>
#include <QRandomGenerator>
#include <QWebEngineView>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using namespace posshell;

namespace {

// The printer: accepts every connection the queue makes and reads the job to its end.
class DrainPrinter {
public:
    // Same loopback drain as the queue's device. Its counters are atomic because only the accept
    // thread changes them.
    DrainPrinter()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 8);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            char buf[65536];
            for (;;) {
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0)
                    return;
                while (::recv(c, buf, sizeof buf, 0) > 0)
                    bytes += 1;
                ::close(c);
                ++jobs;
            }
        });
    }
    ~DrainPrinter()
    {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    int port = 0;
    std::atomic<int> jobs{0};
    std::atomic<long> bytes{0};

private:
    int fd_ = -1;
    std::thread thread_;
};

class NoPage : public bridge::Page {
public:
    void runPageScript(const QString& script) override { last = script; }
    void processPendingEvents() override {}
    QString last;
};

class NoWindow : public print::PrintWindow {
public:
    void hideMainWindow() override {}
    void showMainWindow() override {}
    void showMessage(const QString& text, const QString&) override
    {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
    }
};

// Times the whole md5sum process, start-up included. The first 32 characters of its output are
// uppercased so they compare directly with print::file_md5's result.
double md5sumMs(const QString& path, QString* digest)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(QStringLiteral("md5sum"), {path});
    p.waitForFinished(-1);
    const double ms = t.nsecsElapsed() / 1e6;
    *digest = QString::fromLatin1(p.readAllStandardOutput().left(32)).toUpper();
    return ms;
}

// Writes a file of megabytes 1 MiB blocks of seeded random data, then times file_md5 against
// md5sum on it.
void benchMd5(const QString& dir, int megabytes)
{
    const QString path = dir + QStringLiteral("/big.bin");
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        // 1 << 20 bytes is 1 MiB, filled as 262,144 quint32 values.
        QByteArray block(1 << 20, Qt::Uninitialized);
        QRandomGenerator rng(7);
        rng.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        for (int i = 0; i < megabytes; ++i) {
            // Changing the first byte for each block makes no two blocks of the file identical.
            block[0] = static_cast<char>(i);
            f.write(block);
        }
    }
    QString theirs;
    // This first, untimed md5sum pulls the file into the page cache.
    md5sumMs(path, &theirs); // both read from the page cache from here on
    double best = 1e18, bestTheirs = 1e18;
    QString ours;
    // Three interleaved runs. Each side keeps its fastest time.
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        ours = print::file_md5(path);
        best = std::min(best, t.nsecsElapsed() / 1e6);
        bestTheirs = std::min(bestTheirs, md5sumMs(path, &theirs));
    }
    QFile::remove(path);
    // The ratio is md5sum's time over file_md5's. For example, 1000 ms against 1100 ms gives 0.91.
    std::printf("file_md5 mib=%d ms=%.0f mib_s=%.0f | md5sum ms=%.0f mib_s=%.0f | same=%d | "
                "throughput ratio file_md5/md5sum = %.2f (goal >= 0.9)\n",
                megabytes, best, megabytes / best * 1000, bestTheirs, megabytes / bestTheirs * 1000,
                ours == theirs ? 1 : 0, bestTheirs / best);
}

} // namespace

int main(int argc, char** argv)
{
    // Qt WebEngine needs this attribute set before the QApplication is created.
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 200;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const int perRound = argc > 3 ? std::atoi(argv[3]) : 5;
    const int md5Mib = argc > 4 ? std::atoi(argv[4]) : 500;
    QTemporaryDir home;

    // Without cupsd only the print comparison is skipped. The file_md5 run below still happens.
    test::CupsServer cups;
    if (!cups.start()) {
        std::printf("print: skipped (%s)\n", qPrintable(cups.error));
    } else {
        // The drain printer lives inside this block and stops when the block ends.
        DrainPrinter printer;
        cups.lpadmin({QStringLiteral("-p"), QStringLiteral("bench"), QStringLiteral("-E"),
                      QStringLiteral("-v"),
                      QStringLiteral("socket://127.0.0.1:%1").arg(printer.port)});
        cups.lpadmin({QStringLiteral("-d"), QStringLiteral("bench")});
        qputenv("CUPS_SERVER", cups.socketPath.toUtf8());

        QDir(home.path()).mkpath(QStringLiteral("Report/bench"));
        QFile t(home.filePath(QStringLiteral("Report/bench/receipt.rmf")));
        t.open(QIODevice::WriteOnly);
        t.write(benchreport::kReceiptTemplate);
        t.close();
        platform::IniFile posIni(home.filePath(QStringLiteral("pos.ini")));
        platform::IniFile qvIni(home.filePath(QStringLiteral("qv.ini")));
        bridge::Environment env{posIni,
                                qvIni,
                                home.path(),
                                QString(),
                                {},
                                QString(),
                                QStringLiteral("http://127.0.0.1:9")};
        NoPage page;
        NoWindow window;
        bridge::ConsoleChannel console(page);
        bridge::DialogChannel dialogs(page);
        bridge::Channels channels{console, dialogs};
        print::Module module(window);
        module.bind(channels, page, env);
        nlohmann::ordered_json cmd = {{"cmd", "打印"},        {"操作", "打印"},
                                      {"mb_file", "receipt"}, {"FileID", "bench"},
                                      {"UserKEY", "bench"},   {"事件_打印结束", "end('[val]')"}};
        cmd["body"] = benchreport::receiptJson(rows).toStdString();
        const QString text = QStringLiteral("cmd_body=") + QString::fromStdString(cmd.dump());

        // The browser's path: one view, the receipt loaded and printed on the same queue.
        QWebEngineView view;
        view.resize(400, 600);
        // The browser prints by rasterising its PDF at the printer's resolution: a thermal
        // printer's 203 dpi (at 1200 dpi one 80x1080 mm page is a 770 MB picture).
        QPrinter printer80(QPrinter::HighResolution);
        printer80.setPrinterName(QStringLiteral("bench"));
        // The browser rasterises its PDF at this resolution, so it is set to 203 dpi.
        printer80.setResolution(203);
        const QString html = benchreport::receiptHtml(rows);
        // Prints the receipt through the browser inside a nested event loop. A load that fails
        // quits at once with ok false; otherwise loadFinished starts the print and printFinished
        // ends the loop with the print's result.
        auto webPrint = [&]() -> bool {
            QEventLoop loop;
            bool ok = false;
            auto c1 =
                QObject::connect(&view, &QWebEngineView::loadFinished, &loop, [&](bool loaded) {
                    if (!loaded) {
                        loop.quit();
                        return;
                    }
                    view.print(&printer80);
                });
            auto c2 =
                QObject::connect(&view, &QWebEngineView::printFinished, &loop, [&](bool success) {
                    ok = success;
                    loop.quit();
                });
            // Both connections are made before setHtml, so the loadFinished of this load is not
            // missed.
            view.setHtml(html);
            loop.exec();
            // Disconnecting stops the next call's load from also firing this call's handlers.
            QObject::disconnect(c1);
            QObject::disconnect(c2);
            return ok;
        };
        auto command = [&]() -> bool {
            dialogs.processCommandText(text);
            return module.command().PrintStatus() == QLatin1String("005");
        };
        // Prepares the report once with the same data. The first page's height in mm becomes the
        // browser's paper length, so both paths print a page of the same size.
        double heightMm = 0;
        {
            print::TForm_RM probe;
            probe.Create_userData(
                1, {QString(), benchreport::receiptJson(rows), QStringLiteral("JSON")});
            probe.RMReport1.loadFromFile(t.fileName());
            probe.RMReport1.prepare();
            heightMm = probe.RMReport1.pages()[0].size.height();
        }
        // 80 mm wide with 2 mm margins on every side.
        printer80.setPageLayout(QPageLayout(QPageSize(QSizeF(80, heightMm), QPageSize::Millimeter),
                                            QPageLayout::Portrait, QMarginsF(2, 2, 2, 2),
                                            QPageLayout::Millimeter));
        // Warm-up: fonts, the browser's processes, the CUPS connection.
        bool ok = command() && webPrint();
        std::vector<double> ratios;
        double sumOurs = 0, sumTheirs = 0;
        for (int r = 0; r < rounds; ++r) {
            QElapsedTimer a;
            a.start();
            for (int i = 0; i < perRound; ++i)
                ok = command() && ok;
            // The mean time of one command in this round, in ms.
            const double ours = a.nsecsElapsed() / 1e6 / perRound;
            QElapsedTimer b;
            b.start();
            for (int i = 0; i < perRound; ++i)
                ok = webPrint() && ok;
            const double theirs = b.nsecsElapsed() / 1e6 / perRound;
            // Each round's ratio is the browser's mean over the command's mean. For example, 1200
            // ms against 100 ms gives 12.0x.
            ratios.push_back(theirs / ours);
            sumOurs += ours;
            sumTheirs += theirs;
            std::printf("round %d command_ms=%.1f webengine_print_ms=%.1f ratio=%.1fx\n", r + 1,
                        ours, theirs, theirs / ours);
        }
        // The summary prints the means over all rounds, together with the smallest and largest
        // round ratio.
        std::printf("print rows=%d page_mm=80x%.0f ok=%d command_ms=%.1f webengine_print_ms=%.1f "
                    "ratio min=%.1fx max=%.1fx (goal >= 10x)\n",
                    rows, heightMm, ok ? 1 : 0, sumOurs / rounds, sumTheirs / rounds,
                    *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()));
        qunsetenv("CUPS_SERVER");
    }
    // Runs whether or not the print comparison ran, using the same temporary folder.
    benchMd5(home.path(), md5Mib);
    return 0;
}
