// "打印" through the dialog channel to a real CUPS queue: one job per copy reaches the printer.
#include "command_fixture.h"
#include "support/cups_server.h"

#include <QProcess>

using namespace posshell;

TEST(PrintCommandCups, EveryCopyIsAJob)
{
    test::CupsServer cups;
    if (!cups.start())
        GTEST_SKIP() << cups.error.toStdString();
    QTcpServer printer;
    ASSERT_TRUE(printer.listen(QHostAddress::LocalHost, 0));
    QString out;
    ASSERT_TRUE(cups.lpadmin({QStringLiteral("-p"), QStringLiteral("till"), QStringLiteral("-E"),
                              QStringLiteral("-v"),
                              QStringLiteral("socket://127.0.0.1:%1").arg(printer.serverPort())},
                             &out))
        << out.toStdString();
    ASSERT_TRUE(cups.lpadmin({QStringLiteral("-d"), QStringLiteral("till")}, &out))
        << out.toStdString();
    qputenv("CUPS_SERVER", cups.socketPath.toUtf8());

    test::PrintFixture f;
    f.putTemplate();
    EXPECT_EQ(f.run(f.command({{"操作", "打印"}, {"Copies", 2.5}})),
              QStringLiteral("done('005','005')"));
    EXPECT_TRUE(f.window.log.isEmpty()) << f.window.log.join('\n').toStdString();
    for (int copy = 0; copy < 2; ++copy) {
        const QByteArray job = test::receiveJob(printer, 60000);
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
