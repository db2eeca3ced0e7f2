// A 200-row receipt on an 80 mm ESC/POS printer: from the print command's JSON to the last byte
// at the simulated printer on loopback, through a cupsd of the benchmark's own with posshell's
// driver (the shell's raster, the filter, CUPS' socket backend). Reference, measured in the same
// run: the time a real 250 mm/s printer needs to print the strip. Also the bytes on the wire
// against the plain raster the strip is (every row whole, 1 bit per dot).
#include "../report/receipt_data.h"
#include "support/cups_server.h"
#include "support/escpos_printer.h"
#include "print/module.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace posshell;

namespace {

// Keeps only the last script the module runs. Each round checks it against "end('005')", which is
// the print-end event template "end('[val]')" with the status filled in.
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

// Feeds the reference time: physicalMs = stripMm / 250 * 1000. A 1016 mm strip therefore takes
// 4064 ms at the real printer.
constexpr double PrinterMmPerSecond = 250;

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The row count and the number of timed rounds come from the command line. They default to 200
    // and 5.
    const int rows = argc > 1 ? std::atoi(argv[1]) : 200;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    test::CupsServer cups;
    cups.extraFilters << QStringLiteral(POSSHELL_FILTER);
    // Without a cupsd of its own the benchmark reports itself skipped and exits 0, so the run as a
    // whole does not fail.
    if (!cups.start()) {
        std::printf("escpos: skipped (%s)\n", qPrintable(cups.error));
        return 0;
    }
    // 576 is the same dots-per-row width that the plain-raster estimate below divides by 8.
    test::SimulatedPrinter printer(576);
    printer.listenTcp();
    // The queue goes to the simulated printer through CUPS' socket backend with posshell's 80 mm
    // PPD. abort-job makes a backend error end the job rather than leave the queue stopped.
    cups.lpadmin(
        {QStringLiteral("-p"), QStringLiteral("receipt"), QStringLiteral("-E"),
         QStringLiteral("-v"),
         QString::fromStdString(printer.uri()) + QStringLiteral("/?snmp=false&waiteof=false"),
         QStringLiteral("-P"), QStringLiteral(POSSHELL_PPD_DIR "/posshell-escpos-80mm.ppd"),
         QStringLiteral("-o"), QStringLiteral("printer-error-policy=abort-job")});
    cups.lpadmin({QStringLiteral("-d"), QStringLiteral("receipt")});
    // Points the CUPS client library, and with it the print module, at the benchmark's own cupsd
    // instead of the system one.
    qputenv("CUPS_SERVER", cups.socketPath.toUtf8());

    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("Report/bench"));
    QFile t(home.filePath(QStringLiteral("Report/bench/receipt.rmf")));
    t.open(QIODevice::WriteOnly);
    t.write(benchreport::kReceiptTemplate);
    t.close();
    platform::IniFile posIni(home.filePath(QStringLiteral("pos.ini")));
    platform::IniFile qvIni(home.filePath(QStringLiteral("qv.ini")));
    bridge::Environment env{
        posIni, qvIni, home.path(), QString(), {}, QString(), QStringLiteral("http://127.0.0.1:9")};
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

    std::vector<double> ms;
    int strips = 0, height = 0;
    std::uint64_t wire = 0;
    // Runs rounds + 1 times, so rounds=5 gives 6 prints, of which 5 are timed.
    for (int round = 0; round <= rounds; ++round) { // round 0 warms the caches up
        // Records the printer's byte count before the command, so that wire is only this round's
        // bytes.
        const std::uint64_t before = printer.read([](const auto& d) { return d.bytes; });
        const auto start = std::chrono::steady_clock::now();
        dialogs.processCommandText(text);
        // Each round waits for one strip more than it has counted so far, or gives up after 60 s.
        const bool arrived = printer.waitFor(
            [&](const test::EscposDecoder& d) {
                return static_cast<int>(d.strips.size()) > strips;
            },
            60000);
        // Measures up to the moment the last byte reached the printer, not up to now. Waiting for
        // the decoder adds nothing to the time.
        const double took =
            std::chrono::duration<double, std::milli>(printer.lastByteAt() - start).count();
        if (!arrived || page.last != QStringLiteral("end('005')")) {
            std::printf("escpos: round %d failed: %s\n", round, qPrintable(page.last));
            return 1;
        }
        ++strips;
        // The height of the newest strip in dot rows. Each round overwrites it, so the summary
        // uses the last round's strip.
        height = printer.read([](const auto& d) { return d.strips.back().height(); });
        wire = printer.read([](const auto& d) { return d.bytes; }) - before;
        if (round > 0) {
            ms.push_back(took);
            std::printf("round %d command_to_last_byte_ms=%.1f\n", round, took);
        }
    }
    std::sort(ms.begin(), ms.end());
    // Index size/2 is the middle of 5 sorted times (index 2), or the upper middle for an even
    // count.
    const double median = ms[ms.size() / 2];
    // Dot rows at 203 per inch, converted to mm. For example, 8120 rows is 40 in, which is 1016
    // mm.
    const double stripMm = height / 203.0 * 25.4;
    const double physicalMs = stripMm / PrinterMmPerSecond * 1000;
    // Plain raster is every row whole at 1 bit per dot, so 576 / 8 = 72 bytes per row.
    const double plain = static_cast<double>(height) * (576 / 8);
    std::printf("escpos rows=%d strip_mm=%.0f command_to_last_byte_ms median=%.1f max=%.1f "
                "(goal <= 500) | printer_250mm_s_ms=%.0f ratio=%.3f (goal <= 0.1) | "
                "wire_bytes=%llu plain_raster_bytes=%.0f ratio=%.2f (goal <= 0.6)\n",
                rows, stripMm, median, ms.back(), physicalMs, median / physicalMs,
                static_cast<unsigned long long>(wire), plain, wire / plain);
    return 0;
}
