// The price display's driver route: with the driver file beside the program, writes go to the
// driver's window as copy data (a peer program plays the driver on the test display), never to
// the serial port.
#include "devices_fixture.h"
#include "platform/textcodec.h"
#include "support/pty_pair.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

using namespace posshell;
using nlohmann::ordered_json;
using test::DevicesFixture;
using test::PtyPair;

namespace {

// One driver window in a process of its own.
class Driver {
public:
    explicit Driver(QStringList args = {})
    {
        process.start(QStringLiteral(DISPLAY_DRIVER_PEER), args);
        ready = process.waitForStarted(5000) && readLine() == "ready";
    }
    ~Driver()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    QByteArray readLine(int timeoutMs = 10000)
    {
        if (!process.canReadLine())
            process.waitForReadyRead(timeoutMs);
        while (!process.canReadLine() && process.waitForReadyRead(timeoutMs)) {
        }
        return process.readLine().trimmed();
    }

    QProcess process;
    bool ready = false;
};

ordered_json write(const char* kind, const char* amount)
{
    ordered_json o;
    o["cmd"] = "写价格显示器";
    o["金额"] = amount;
    o["类型"] = kind;
    return o;
}

// What the driver prints for one message: tag, byte count, the bytes in hex.
QByteArray expectedLine(const QString& kind, const QString& amount)
{
    QByteArray bytes =
        platform::toGbk(QStringLiteral("cmd=数据\r\nleixing=") + kind +
                        QStringLiteral("\r\nMoney_String=") + amount + QStringLiteral("\r\n"));
    bytes.append('\0');
    return "0 " + QByteArray::number(bytes.size()) + " " + bytes.toHex();
}

} // namespace

class DisplayDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "no X display";
        QFile marker(f.environment.dir.filePath(QStringLiteral("pdhost")));
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        ordered_json connect;
        connect["cmd"] = "连接价格显示器";
        connect["串口"] = pty.path().toStdString();
        f.send(connect);
        ASSERT_TRUE(f.module.display().port().isOpen());
    }

    // Takes the driver file away: the next write takes the serial route, and its bytes must be
    // the first the line has seen.
    void expectSerialLineUntouched()
    {
        ASSERT_TRUE(QFile::remove(f.environment.dir.filePath(QStringLiteral("pdhost"))));
        f.send(write("总计", "1"));
        EXPECT_EQ(pty.receive(12), QByteArray("\x0C\x1B"
                                              "s2\x1B"
                                              "QA1.00\r"));
    }

    DevicesFixture f;
    PtyPair pty;
};

TEST_F(DisplayDriver, WritesGoToTheDriverWindowAsGiven)
{
    Driver driver;
    ASSERT_TRUE(driver.ready);
    Driver other({QStringLiteral("--title"), QStringLiteral("客显驱动2")});
    ASSERT_TRUE(other.ready);

    f.send(write("总计", "12.5"));
    EXPECT_EQ(driver.readLine(), expectedLine(QStringLiteral("总计"), QStringLiteral("12.5")));
    // Kind and amount unchanged, also when empty or no number.
    f.send(write("", "abc"));
    EXPECT_EQ(driver.readLine(), expectedLine(QString(), QStringLiteral("abc")));
    // The window with another title got nothing.
    EXPECT_FALSE(other.process.canReadLine());
    EXPECT_TRUE(f.boxes.shown.isEmpty());
    expectSerialLineUntouched();
}

TEST_F(DisplayDriver, NoWindowOrNoAnswerEndsTheWrite)
{
    // No driver window: nothing anywhere.
    f.send(write("总计", "3"));
    {
        // A driver that never answers holds the till for a bounded time only.
        Driver stuck({QStringLiteral("--no-answer")});
        ASSERT_TRUE(stuck.ready);
        f.send(write("单价", "4"));
        EXPECT_EQ(stuck.readLine(), expectedLine(QStringLiteral("单价"), QStringLiteral("4")));
        f.send(write("单价", "5"));
        EXPECT_EQ(stuck.readLine(), expectedLine(QStringLiteral("单价"), QStringLiteral("5")));
    }
    EXPECT_TRUE(f.boxes.shown.isEmpty());
    expectSerialLineUntouched();
}
