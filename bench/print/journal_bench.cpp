// What the print journal costs, in one run:
// - the whole "打印" of the 200-row receipt (JSON in through the dialog channel until CUPS has
//   accepted the job) with the journal on against the same command with it off (启用=0),
//   single prints in alternating pairs on the same queue; goal: at most 5% more;
// - "打印记录" of the newest 50 entries out of 100,000, through the dialog channel until the
//   answer is delivered; goal: at most 20 ms.
#include "../report/receipt_data.h"
#include "support/cups_server.h"
#include "print/module.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

using namespace posshell;

namespace {

// The printer: reads every job to its end and drops it.
class DrainPrinter {
public:
    // Listens on a loopback port chosen by the kernel (sin_port left 0). It serves one connection
    // at a time on its own thread.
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
                // accept fails once the destructor has shut the listening socket down, and that
                // ends the thread.
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0)
                    return;
                // Reads and discards until CUPS closes the connection, which is the end of one
                // job.
                while (::recv(c, buf, sizeof buf, 0) > 0) {
                }
                ::close(c);
            }
        });
    }
    // shutdown wakes the thread blocked in accept, so join can return.
    ~DrainPrinter()
    {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    int port = 0;

private:
    int fd_ = -1;
    std::thread thread_;
};

// Keeps only the last script run, so the listing run can check that its answer event was
// delivered.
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

// One print module in a program folder of its own (the journal beside its qv.ini).
struct Shell {
    // Writes the journal switch 启用 into pos.ini before bind, so the module is bound with the
    // setting already in place.
    explicit Shell(bool journal)
    {
        QDir(home.path()).mkpath(QStringLiteral("Report/bench"));
        QFile t(home.filePath(QStringLiteral("Report/bench/receipt.rmf")));
        t.open(QIODevice::WriteOnly);
        t.write(benchreport::kReceiptTemplate);
        t.close();
        posIni.writeString(print::JournalSection, QStringLiteral("启用"),
                           journal ? QStringLiteral("1") : QStringLiteral("0"));
        module.bind(channels, page, env);
    }
    // True only when the command's print status after the call is "005".
    bool run(const QString& text)
    {
        dialogs.processCommandText(text);
        return module.command().PrintStatus() == QLatin1String("005");
    }

    // home must stay the first member: the ini files and env below are initialised from its path
    // in declaration order.
    QTemporaryDir home;
    platform::IniFile posIni{home.filePath(QStringLiteral("pos.ini"))};
    platform::IniFile qvIni{home.filePath(QStringLiteral("qv.ini"))};
    bridge::Environment env{
        posIni, qvIni, home.path(), QString(), {}, QString(), QStringLiteral("http://127.0.0.1:9")};
    NoPage page;
    NoWindow window;
    bridge::ConsoleChannel console{page};
    bridge::DialogChannel dialogs{page};
    bridge::Channels channels{console, dialogs};
    print::Module module{window};
};

void benchPrint(int rows, int rounds, int perRound)
{
    test::CupsServer cups;
    if (!cups.start()) {
        std::printf("journal_print: skipped (%s)\n", qPrintable(cups.error));
        return;
    }
    DrainPrinter printer;
    cups.lpadmin({QStringLiteral("-p"), QStringLiteral("bench"), QStringLiteral("-E"),
                  QStringLiteral("-v"), QStringLiteral("socket://127.0.0.1:%1").arg(printer.port)});
    cups.lpadmin({QStringLiteral("-d"), QStringLiteral("bench")});
    qputenv("CUPS_SERVER", cups.socketPath.toUtf8());
    // Two shells, each in its own temporary folder, printing to the same queue. Only the journal
    // setting differs.
    Shell with(true), without(false);
    nlohmann::ordered_json cmd = {{"cmd", "打印"},        {"操作", "打印"},
                                  {"mb_file", "receipt"}, {"FileID", "bench"},
                                  {"UserKEY", "bench"},   {"事件_打印结束", "end('[val]')"}};
    cmd["body"] = benchreport::receiptJson(rows).toStdString();
    const QString text = QStringLiteral("cmd_body=") + QString::fromStdString(cmd.dump());
    // The warm-up's results count toward ok, so a failure there shows in the summary as ok=0.
    bool ok = with.run(text) && without.run(text); // warm-up: fonts, CUPS, the journal's file
    // Single prints in pairs, the order alternating, so that both see the same load: the
    // machine is shared, and medians and minima of many single prints shrug off its bursts.
    std::vector<double> times[2];
    for (int i = 0; i < rounds * perRound; ++i) {
        for (int k = 0; k < 2; ++k) {
            // The order of each pair swaps every time: i=0 runs with then without, and i=1 runs
            // without then with.
            const int which = (k + i) % 2; // 0: with the journal
            QElapsedTimer timer;
            timer.start();
            // run is called before ok is tested, so every print happens even after an earlier
            // failure.
            ok = (which == 0 ? with : without).run(text) && ok;
            times[which].push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    for (auto& t : times)
        std::sort(t.begin(), t.end());
    // Medians are taken at index size/2 of the sorted times. With 5 x 5 rounds each side has 25
    // prints, so index 12.
    const double medWith = times[0][times[0].size() / 2];
    const double medWithout = times[1][times[1].size() / 2];
    print::JournalPage page;
    // Lists the journal with a default query. at(0) throws std::out_of_range if it came back
    // empty.
    with.module.journal().journal().list({}, page);
    // The hook's own work, timed alone: what the command does after the job is accepted, with
    // the document of the last print (the same bytes, the same journal).
    print::JournalEntry last;
    with.module.journal().journal().find(page.entries.at(0).id, last);
    // Rebuilds an outcome like the last print's, with the document taken from that journal entry.
    // The loop below can then time record on its own, without CUPS.
    print::PrintOutcome outcome{QDateTime::currentDateTime(),
                                QStringLiteral("receipt"),
                                QStringLiteral("bench"),
                                with.home.filePath(QStringLiteral("Report/bench/receipt.rmf")),
                                QStringLiteral("打印"),
                                1,
                                QStringLiteral("005"),
                                {{QStringLiteral("bench"), 1, last.document}}};
    std::vector<double> hook;
    for (int i = 0; i < rounds * perRound; ++i) {
        QElapsedTimer timer;
        timer.start();
        with.module.journal().record(outcome);
        hook.push_back(timer.nsecsElapsed() / 1e6);
    }
    // The hook's time is reported as a share of the median command without the journal. That share
    // is what the 5% goal is judged on.
    std::sort(hook.begin(), hook.end());
    const double medHook = hook[hook.size() / 2];
    // Overhead is (with / without - 1) * 100. For example, 105 ms against 100 ms gives +5.0%.
    std::printf("journal_print rows=%d prints=%d+%d ok=%d entries=%lld document_bytes=%lld "
                "median_ms with=%.1f without=%.1f overhead=%+.1f%% | min_ms with=%.1f "
                "without=%.1f overhead=%+.1f%% | journal_write median_ms=%.2f = %.1f%% of "
                "the command without it (goal <= 5%%)\n",
                rows, int(times[0].size()), int(times[1].size()), ok ? 1 : 0,
                static_cast<long long>(page.total),
                page.entries.empty() ? 0LL : static_cast<long long>(page.entries[0].documentSize),
                medWith, medWithout, (medWith / medWithout - 1) * 100, times[0].front(),
                times[1].front(), (times[0].front() / times[1].front() - 1) * 100, medHook,
                medHook / medWithout * 100);
    // Unset here because this function's cupsd stops when it returns.
    qunsetenv("CUPS_SERVER");
}

// Fills a journal directly through its record call and then times the "打印记录" command against it.
// No CUPS is involved.
void benchListing(int entries, int runs)
{
    Shell shell(true);
    std::vector<print::JournalEntry> batch;
    // Entries are 20 s apart starting 30 days back. With 100,000 entries that spans 2,000,000 s,
    // about 23 days, so every time lies in the past.
    const QDateTime start = QDateTime::currentDateTime().addDays(-30);
    for (int n = 1; n <= entries; ++n) {
        print::JournalEntry e;
        e.time = start.addSecs(n * 20);
        e.terminal = QStringLiteral("01");
        // Template names cycle through receipt0 to receipt3, by n % 4.
        e.templateName = QStringLiteral("receipt%1").arg(n % 4);
        e.folder = QStringLiteral("bench");
        e.digest = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
        e.operation = QStringLiteral("打印");
        e.status = QStringLiteral("005");
        e.printer = QStringLiteral("bench");
        e.jobIds = {n};
        // Every entry carries the same 256-byte document.
        e.document = QByteArray(256, 'x');
        batch.push_back(std::move(e));
    }
    QElapsedTimer fill;
    fill.start();
    // The whole batch goes in with one call. fill_ms covers that call.
    if (!shell.module.journal().journal().record(batch).ok()) {
        std::printf("journal_list: cannot fill the journal\n");
        return;
    }
    const double fillMs = fill.nsecsElapsed() / 1e6;
    // Asks for one page of 50 entries. [val] in the event is expected to become the variable name,
    // so a delivered answer leaves "got(v)" in the page.
    const QString text =
        QStringLiteral("cmd_body={\"cmd\":\"打印记录\",\"每页\":\"50\",\"variable\":\"v\","
                       "\"事件_打印记录\":\"got([val])\"}");
    // The warm-up call is not timed.
    shell.dialogs.processCommandText(text); // warm-up
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        shell.dialogs.processCommandText(text);
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    // answered checks only the last run's script.
    std::printf("journal_list entries=%d fill_ms=%.0f answered=%d newest50 median_ms=%.2f "
                "max_ms=%.2f (goal <= 20 ms)\n",
                entries, fillMs, shell.page.last == QLatin1String("got(v)") ? 1 : 0,
                ms[ms.size() / 2], ms.back());
}

} // namespace

// The arguments are rows, rounds, prints per round and journal size. Their defaults are 200, 5, 5
// and 100,000.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 200;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const int perRound = argc > 3 ? std::atoi(argv[3]) : 5;
    const int entries = argc > 4 ? std::atoi(argv[4]) : 100000;
    benchPrint(rows, rounds, perRound);
    // The listing is always timed over 20 runs.
    benchListing(entries, 20);
    return 0;
}
