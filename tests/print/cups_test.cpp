// Printing through a real CUPS server started by the test: its own configuration folder, a
// raw queue whose device is a socket the test listens on, so the printed bytes arrive here.
#include "support/cups_server.h"
#include "print/form_rm.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace posshell;
using posshell::test::CupsServer;
using posshell::test::receiveJob;

namespace {

// The smallest template that prints the shop title and one line per row of "rows".
const char* const kTemplate = R"(<report version="1">
  <page width="80" roll="true" margin-left="2" margin-right="2"/>
  <band type="ReportTitle" name="Title" height="8"><memo name="Shop" width="76" height="8">[_shop]</memo></band>
  <band type="MasterData" name="Rows" dataset="rows" height="5"><memo name="Name" width="76" height="5">[rows.name]</memo></band>
</report>)";

} // namespace

// The printed bytes arrive on this test's own listener, so the check reads the real job text, not
// a status.
TEST(Cups, ReceiptPrintsThroughTheQueue)
{
    CupsServer cups;
    // Hosts that cannot run a private CUPS server skip the test instead of failing it.
    if (!cups.start())
        GTEST_SKIP() << cups.error.toStdString();
    QTcpServer printer;
    // Port 0 lets the system pick a free port, which then becomes the queue's socket device.
    ASSERT_TRUE(printer.listen(QHostAddress::LocalHost, 0));
    QString out;
    ASSERT_TRUE(cups.lpadmin({QStringLiteral("-p"), QStringLiteral("posshell_receipt"),
                              QStringLiteral("-E"), QStringLiteral("-v"),
                              QStringLiteral("socket://127.0.0.1:%1").arg(printer.serverPort())},
                             &out))
        << out.toStdString();
    // Every CUPS client in this process talks to the test's server.
    qputenv("CUPS_SERVER", cups.socketPath.toUtf8());

    QTemporaryDir home;
    QFile t(home.filePath(QStringLiteral("r.rmf")));
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write(kTemplate);
    t.close();
    print::TForm_RM form;
    // The data is given as JSON text, with "JSON" naming its format.
    form.Create_userData(
        1,
        print::Trm_UserData{
            QString(),
            QStringLiteral(R"({"shop":"Corner Shop","rows":[{"name":"Apple"},{"name":"Pear"}]})"),
            QStringLiteral("JSON")});
    form.RMReport1.loadFromFile(t.fileName());
    ASSERT_TRUE(form.RMReport1.print(report::PrintSettings{
        QStringLiteral("posshell_receipt"), false, QStringLiteral("receipt"), nullptr, 0, {}}));

    // Waits up to 60 s for the job CUPS forwards to the listener.
    const QByteArray job = receiveJob(printer, 60000);
    // The queue is raw, so the job arrives as the PDF the report produced.
    ASSERT_TRUE(job.startsWith("%PDF")) << job.left(64).toStdString();
    const QString pdf = home.filePath(QStringLiteral("job.pdf"));
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(job);
    f.close();
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    text.waitForFinished(30000);
    const QString printed = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(printed.contains(QStringLiteral("Corner Shop"))) << printed.toStdString();
    EXPECT_TRUE(printed.contains(QStringLiteral("Apple")) &&
                printed.contains(QStringLiteral("Pear")));

    // A queue that does not exist is a clear failure, not a silent success.
    try {
        form.RMReport1.print(report::PrintSettings{
            QStringLiteral("no_such_queue"), false, QStringLiteral("x"), nullptr, 0, {}});
        ADD_FAILURE() << "printing to a missing queue succeeded";
    } catch (const report::ReportError& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("\"no_such_queue\" is not available")))
            << e.what();
    }
    // Unset so later tests in this process do not reach this server after it stops.
    qunsetenv("CUPS_SERVER");
}
