// "开钱箱" through a real CUPS server started by the test: the default queue's socket device is
// a port the test listens on, so the kick's bytes arrive here. Also a server that is down or
// never answers, a stopped queue, and no printer at all.
#include "support/cups_server.h"
#include "devices_fixture.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <cups/cups.h>
#include <gtest/gtest.h>

using namespace posshell;
using platform::RawPrintResult;
using test::CupsServer;
using test::DevicesFixture;

namespace {

const QByteArray kKick("\x1B\x70\x00\xFF\xFF", 5);

// Records each kick's outcome as it reaches the main thread.
struct Outcomes {
    explicit Outcomes(DevicesFixture& f)
    {
        f.module.drawer().setFinished(
            [this](const platform::RawPrintOutcome& o) { list.push_back(o); });
    }
    // Waits (bounded) until count outcomes are in.
    bool waitFor(size_t count, int timeoutMs = 60000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        QTimer tick; // wakes the wait below now and then to look at the deadline
        tick.start(50);
        while (list.size() < count && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return list.size() >= count;
    }
    std::vector<platform::RawPrintOutcome> list;
};

// One job as the printer's socket sees it: a connection, its bytes until CUPS closes it.
QByteArray receiveJob(QTcpServer& printer, int timeoutMs = 60000)
{
    if (!printer.hasPendingConnections() && !printer.waitForNewConnection(timeoutMs))
        return {};
    std::unique_ptr<QTcpSocket> socket(printer.nextPendingConnection());
    QByteArray data;
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        socket->waitForReadyRead(100);
        data += socket->readAll();
        if (socket->state() == QAbstractSocket::UnconnectedState)
            break;
    }
    return data + socket->readAll();
}

// The titles of every job the server knows of, oldest first.
QStringList jobTitles(const char* queue)
{
    cups_job_t* jobs = nullptr;
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue, 0, CUPS_WHICHJOBS_ALL);
    QStringList titles;
    for (int i = n - 1; i >= 0; --i)
        titles << QString::fromUtf8(jobs[i].title);
    cupsFreeJobs(n, jobs);
    return titles;
}

nlohmann::ordered_json openDrawer()
{
    nlohmann::ordered_json o;
    o["cmd"] = "开钱箱";
    return o;
}

} // namespace

class CashDrawer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!cups.start())
            GTEST_SKIP() << cups.error.toStdString();
        qputenv("CUPS_SERVER", cups.socketPath.toUtf8());
        cupsSetServer(cups.socketPath.toUtf8().constData());
        ASSERT_TRUE(printer.listen(QHostAddress::LocalHost, 0));
    }
    void TearDown() override
    {
        qunsetenv("CUPS_SERVER");
        cupsSetServer(nullptr);
    }

    void addDefaultQueue(const QString& name)
    {
        QString out;
        ASSERT_TRUE(
            cups.run(QStringLiteral("lpadmin"),
                     {QStringLiteral("-p"), name, QStringLiteral("-E"), QStringLiteral("-v"),
                      QStringLiteral("socket://127.0.0.1:%1").arg(printer.serverPort())},
                     &out))
            << out.toStdString();
        ASSERT_TRUE(cups.run(QStringLiteral("lpadmin"), {QStringLiteral("-d"), name}, &out))
            << out.toStdString();
    }

    CupsServer cups;
    QTcpServer printer;
};

TEST_F(CashDrawer, EachCommandSendsTheKickAsARawJob)
{
    addDefaultQueue(QStringLiteral("receipt"));
    DevicesFixture f;
    Outcomes outcomes(f);
    f.send(openDrawer());
    f.send(openDrawer());
    ASSERT_TRUE(outcomes.waitFor(2));
    for (const auto& o : outcomes.list) {
        EXPECT_EQ(o.result, RawPrintResult::Printed) << o.error.toStdString();
        EXPECT_EQ(o.printer, QStringLiteral("receipt"));
    }
    EXPECT_EQ(receiveJob(printer), kKick);
    EXPECT_EQ(receiveJob(printer), kKick);
    EXPECT_EQ(jobTitles("receipt"),
              (QStringList{QStringLiteral("开钱箱"), QStringLiteral("开钱箱")}));
    EXPECT_TRUE(f.page.scripts.isEmpty());
    EXPECT_TRUE(f.boxes.shown.isEmpty());
}

TEST_F(CashDrawer, NoPrinterAndStoppedQueuesSendNothing)
{
    DevicesFixture f;
    Outcomes outcomes(f);
    f.send(openDrawer());
    ASSERT_TRUE(outcomes.waitFor(1));
    EXPECT_EQ(outcomes.list.at(0).result, RawPrintResult::NoPrinter);

    addDefaultQueue(QStringLiteral("receipt"));
    ASSERT_TRUE(cups.run(QStringLiteral("cupsdisable"), {QStringLiteral("receipt")}));
    f.send(openDrawer());
    ASSERT_TRUE(outcomes.waitFor(2));
    EXPECT_EQ(outcomes.list.at(1).result, RawPrintResult::Stopped);
    ASSERT_TRUE(cups.run(QStringLiteral("cupsenable"), {QStringLiteral("receipt")}));
    ASSERT_TRUE(cups.run(QStringLiteral("cupsreject"), {QStringLiteral("receipt")}));
    f.send(openDrawer());
    ASSERT_TRUE(outcomes.waitFor(3));
    EXPECT_EQ(outcomes.list.at(2).result, RawPrintResult::Stopped);

    // Started again: the one job now is the only one the queue ever had.
    ASSERT_TRUE(cups.run(QStringLiteral("cupsaccept"), {QStringLiteral("receipt")}));
    f.send(openDrawer());
    ASSERT_TRUE(outcomes.waitFor(4));
    EXPECT_EQ(outcomes.list.at(3).result, RawPrintResult::Printed);
    EXPECT_EQ(receiveJob(printer), kKick);
    EXPECT_EQ(jobTitles("receipt").size(), 1);
    EXPECT_TRUE(f.boxes.shown.isEmpty());
}

// Needs no cupsd: the server is missing, or accepts the connection and never answers.
TEST(CashDrawerServer, ADownOrSilentServerFailsInBoundedTime)
{
    QTemporaryDir dir;
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const QByteArray servers[] = {dir.filePath(QStringLiteral("no.sock")).toUtf8(),
                                  "127.0.0.1:" + QByteArray::number(silent.serverPort())};
    for (const QByteArray& server : servers) {
        qputenv("CUPS_SERVER", server);
        DevicesFixture f;
        Outcomes outcomes(f);
        f.send(openDrawer());
        // The command returned at once; the outcome follows.
        EXPECT_TRUE(outcomes.list.empty());
        ASSERT_TRUE(outcomes.waitFor(1)) << server.constData();
        EXPECT_EQ(outcomes.list.at(0).result, RawPrintResult::Failed) << server.constData();
        qunsetenv("CUPS_SERVER");
    }
}
