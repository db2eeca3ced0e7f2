// "打印" through the dialog channel to a real CUPS queue: one job per copy reaches the printer,
// and the command ends once CUPS reports each job printed.
#include "command_fixture.h"
#include "support/cups_server.h"
#include "support/escpos_printer.h"

#include <QProcess>

using namespace posshell;

namespace {

// The queue "till" to the simulated printer, the default of the test's own CUPS server.
void makeDefaultQueue(test::CupsServer& cups, const test::SimulatedPrinter& printer)
{
    QString out;
    ASSERT_TRUE(cups.lpadmin({QStringLiteral("-p"), QStringLiteral("till"), QStringLiteral("-E"),
                              QStringLiteral("-v"), QString::fromStdString(printer.uri())},
                             &out))
        << out.toStdString();
    ASSERT_TRUE(cups.lpadmin({QStringLiteral("-d"), QStringLiteral("till")}, &out))
        << out.toStdString();
    qputenv("CUPS_SERVER", cups.socketPath.toUtf8());
}

} // namespace

TEST(PrintCommandCups, EveryCopyIsAJob)
{
    test::CupsServer cups;
    if (!cups.start())
        GTEST_SKIP() << cups.error.toStdString();
    // A printer that reads every job to its end on a thread of its own: the command waits for
    // CUPS to finish each job before it answers.
    test::SimulatedPrinter printer;
    ASSERT_TRUE(printer.listenTcp());
    ASSERT_NO_FATAL_FAILURE(makeDefaultQueue(cups, printer));

    test::PrintFixture f;
    f.putTemplate();
    EXPECT_EQ(f.run(f.command({{"操作", "打印"}, {"Copies", 2.5}})),
              QStringLiteral("done('005','005')"));
    EXPECT_TRUE(f.window.log.isEmpty()) << f.window.log.join('\n').toStdString();
    const auto jobs = printer.read([](const test::EscposDecoder& d) { return d.connectionBytes; });
    ASSERT_EQ(jobs.size(), 2u);
    for (size_t copy = 0; copy < jobs.size(); ++copy) {
        const QByteArray job = QByteArray::fromStdString(jobs[copy]);
        ASSERT_TRUE(job.startsWith("%PDF"))
            << "copy " << copy << ": " << job.left(32).toStdString();
        QTemporaryDir dir;
        QFile pdf(dir.filePath(QStringLiteral("j.pdf")));
        pdf.open(QIODevice::WriteOnly);
        pdf.write(job);
        pdf.close();
        QProcess text;
        text.start(QStringLiteral("pdftotext"), {pdf.fileName(), QStringLiteral("-")});
        text.waitForFinished(30000);
        EXPECT_TRUE(text.readAllStandardOutput().contains("Corner Shop"));
    }
    qunsetenv("CUPS_SERVER");
}

// A server that keeps no job history forgets a job as soon as it has ended: the command takes
// that for the end it waits for, instead of waiting out its time-out and failing the receipt.
TEST(PrintCommandCups, AServerThatKeepsNoHistoryEndsTheWaitAtOnce)
{
    test::CupsServer cups;
    cups.extraConf = QStringLiteral("PreserveJobHistory No\n");
    if (!cups.start())
        GTEST_SKIP() << cups.error.toStdString();
    test::SimulatedPrinter printer;
    ASSERT_TRUE(printer.listenTcp());
    ASSERT_NO_FATAL_FAILURE(makeDefaultQueue(cups, printer));

    test::PrintFixture f;
    f.putTemplate();
    EXPECT_EQ(f.run(f.command({{"操作", "打印"}})), QStringLiteral("done('005','005')"));
    EXPECT_TRUE(f.window.log.isEmpty()) << f.window.log.join('\n').toStdString();
    const auto jobs = printer.read([](const test::EscposDecoder& d) { return d.connectionBytes; });
    EXPECT_EQ(jobs.size(), 1u);
}
