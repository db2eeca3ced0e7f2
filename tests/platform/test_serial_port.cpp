// Serial ports against pseudo-terminal pairs: the line settings the kernel reports, the exact
// bytes on the line, the cutting of received bytes into blocks, flow control, and lines that are
// missing, busy or vanish while open.
#include "platform/serial_port.h"
#include "support/pty_pair.h"
#include "support/wait.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include <termios.h>

using posshell::platform::serialDevicePath;
using posshell::platform::SerialPort;
using posshell::test::PtyPair;

namespace {

// Collects the blocks the reader thread hands over.
class Blocks {
public:
    SerialPort::BlockHandler handler()
    {
        return [this](const QByteArray& b) {
            std::lock_guard<std::mutex> g(lock_);
            blocks_.push_back(b);
            changed_.notify_all();
        };
    }
    // The next block, or a null array after timeoutMs.
    QByteArray next(int timeoutMs = 10000)
    {
        std::unique_lock<std::mutex> g(lock_);
        if (!changed_.wait_for(g, std::chrono::milliseconds(timeoutMs),
                               [&] { return !blocks_.empty(); }))
            return {};
        QByteArray b = blocks_.front();
        blocks_.pop_front();
        return b;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<QByteArray> blocks_;
};

SerialPort::Settings settings(int baud, int gapMs)
{
    SerialPort::Settings s;
    s.baudRate = baud;
    s.readIntervalMs = gapMs;
    return s;
}

} // namespace

TEST(SerialPort, PortNamesMapToDevices)
{
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"COM1", "/dev/ttyS0"},
        {"com2", "/dev/ttyS1"},
        {"COM10", "/dev/ttyS9"},
        {"\\\\.\\COM10", "/dev/ttyS9"},
        {"ttyUSB0", "/dev/ttyUSB0"},
        {"ttyACM1", "/dev/ttyACM1"},
        {"/dev/pts/7", "/dev/pts/7"},
        {"COM0", ""},
        {"", ""},
        {"..", ""},
        {"../etc/passwd", ""},
        {"usb/ttyUSB0", ""},
        {"COM1 ", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serialDevicePath(QString::fromUtf8(c.name)), QString::fromUtf8(c.path)) << c.name;
}

TEST(SerialPort, LineSettingsReachTheDevice)
{
    const struct {
        int baud;
        speed_t code;
    } cases[] = {{2400, B2400}, {9600, B9600}, {115200, B115200}};
    for (const auto& c : cases) {
        PtyPair pty;
        ASSERT_TRUE(pty.ok());
        SerialPort port;
        ASSERT_TRUE(port.open(pty.path(), settings(c.baud, 100), nullptr))
            << port.errorString().toStdString();
        termios t{};
        ASSERT_EQ(tcgetattr(pty.slave(), &t), 0);
        EXPECT_EQ(cfgetospeed(&t), c.code);
        EXPECT_EQ(cfgetispeed(&t), c.code);
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_FALSE(t.c_cflag & (PARENB | CSTOPB | CRTSCTS));
        EXPECT_TRUE(t.c_cflag & CREAD);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | INPCK | ICRNL | ISTRIP),
                  static_cast<tcflag_t>(IXON | IXOFF));
        EXPECT_EQ(t.c_cc[VSTART], 0x11);
        EXPECT_EQ(t.c_cc[VSTOP], 0x13);
        EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
        EXPECT_FALSE(t.c_oflag & OPOST);
    }
}

TEST(SerialPort, WritesArriveExactlyAndInCallOrder)
{
    PtyPair pty;
    SerialPort port;
    ASSERT_TRUE(port.open(pty.path(), settings(9600, 100), nullptr));
    QByteArray big(70000, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + i / 256);
    const QByteArray parts[] = {QByteArray(1, '\x0C'),
                                QByteArray("\x1B"
                                           "s2\x1B"
                                           "QA12.50\r"),
                                QByteArray("\0\xFF\0", 3), big};
    QByteArray expected;
    for (const QByteArray& p : parts) {
        EXPECT_TRUE(port.write(p));
        expected += p;
    }
    EXPECT_FALSE(port.write(QByteArray()));
    EXPECT_EQ(pty.receive(expected.size()), expected);
    // Closing sends what is still queued.
    EXPECT_TRUE(port.write("bye"));
    port.close();
    EXPECT_EQ(pty.receive(3), QByteArray("bye"));
    EXPECT_FALSE(port.write("x"));
}

TEST(SerialPort, BlocksEndAfterTheGapOrAtFullSize)
{
    PtyPair pty;
    Blocks blocks;
    SerialPort port;
    ASSERT_TRUE(port.open(pty.path(), settings(9600, 50), blocks.handler()));

    // One burst is one block; a pause longer than the gap starts the next.
    ASSERT_TRUE(pty.send("ST,+001.250kg\r\n"));
    EXPECT_EQ(blocks.next(), QByteArray("ST,+001.250kg\r\n"));
    ASSERT_TRUE(pty.send("ab"));
    EXPECT_EQ(blocks.next(), QByteArray("ab"));
    ASSERT_TRUE(pty.send("cd"));
    EXPECT_EQ(blocks.next(), QByteArray("cd"));

    // Binary bytes and zero bytes pass unchanged.
    const QByteArray binary("\0\x01\x80\xFF\r\0", 6);
    ASSERT_TRUE(pty.send(binary));
    EXPECT_EQ(blocks.next(), binary);

    // More than a block's worth at once: cut at 4096.
    QByteArray many(5000, 'w');
    many[0] = 'A';
    many[4096] = 'B';
    ASSERT_TRUE(pty.send(many));
    EXPECT_EQ(blocks.next(), many.left(4096));
    EXPECT_EQ(blocks.next(), many.mid(4096));
}

TEST(SerialPort, GapZeroHandsOverFullBlocksOnly)
{
    PtyPair pty;
    Blocks blocks;
    SerialPort port;
    ASSERT_TRUE(port.open(pty.path(), settings(9600, 0), blocks.handler()));
    const QByteArray first(10, 'a');
    const QByteArray rest(SerialPort::MaxBlock - 10, 'b');
    ASSERT_TRUE(pty.send(first));
    ASSERT_TRUE(pty.send(rest));
    // The short reading did not come on its own: the first block is both sends together.
    EXPECT_EQ(blocks.next(), first + rest);
}

TEST(SerialPort, XoffHoldsWritesUntilXon)
{
    PtyPair pty;
    Blocks blocks;
    SerialPort port;
    ASSERT_TRUE(port.open(pty.path(), settings(9600, 20), blocks.handler()));
    // The device stops the line. The stop byte is flow control, not data: the block is "S".
    ASSERT_TRUE(pty.send("\x13S"));
    ASSERT_EQ(blocks.next(), QByteArray("S"));

    QByteArray big(70000, 'z');
    EXPECT_TRUE(port.write("held"));
    EXPECT_TRUE(port.write(big)); // queued: the caller does not wait for the line
    ASSERT_TRUE(pty.send("T"));
    ASSERT_EQ(blocks.next(), QByteArray("T"));
    EXPECT_FALSE(pty.hasInput());
    EXPECT_GT(port.pendingBytes(), 0);

    ASSERT_TRUE(pty.send("\x11"));
    EXPECT_EQ(pty.receive(4 + big.size()), QByteArray("held") + big);
}

TEST(SerialPort, MissingBusyAndUnfitPortsFailToOpen)
{
    QTemporaryDir dir;
    SerialPort port;
    EXPECT_FALSE(port.open(dir.filePath(QStringLiteral("ttyNone")), settings(9600, 100), nullptr));
    EXPECT_FALSE(port.isOpen());
    EXPECT_FALSE(port.open(QStringLiteral("COM0"), settings(9600, 100), nullptr));
    EXPECT_FALSE(port.open(QStringLiteral("/dev/null"), settings(9600, 100), nullptr));
    EXPECT_FALSE(port.errorString().isEmpty());

    PtyPair pty;
    EXPECT_FALSE(port.open(pty.path(), settings(12345, 100), nullptr));
    EXPECT_FALSE(port.open(pty.path(), settings(0, 100), nullptr));
    EXPECT_FALSE(port.open(pty.path(), settings(9600, -1), nullptr));

    ASSERT_TRUE(port.open(pty.path(), settings(9600, 100), nullptr));
    SerialPort other;
    EXPECT_FALSE(other.open(pty.path(), settings(9600, 100), nullptr));
    // Reopening the same port from its owner works: it closes first.
    EXPECT_TRUE(port.open(pty.path(), settings(2400, 100), nullptr));
    port.close();
    EXPECT_TRUE(other.open(pty.path(), settings(9600, 100), nullptr));
}

TEST(SerialPort, AVanishedLineEndsQuietlyAndAReopenWorks)
{
    Blocks blocks;
    SerialPort port;
    {
        PtyPair pty;
        ASSERT_TRUE(port.open(pty.path(), settings(9600, 20), blocks.handler()));
        ASSERT_TRUE(pty.send("part"));
        EXPECT_EQ(blocks.next(), QByteArray("part"));
        pty.closeMaster();
        // Writes are refused once the reader has seen the line go.
        EXPECT_TRUE(
            posshell::test::waitUntil([&] { return !port.write("x"); }, std::chrono::seconds(10)));
    }
    PtyPair again;
    ASSERT_TRUE(port.open(again.path(), settings(9600, 20), blocks.handler()));
    EXPECT_TRUE(port.write("ok"));
    EXPECT_EQ(again.receive(2), QByteArray("ok"));
    ASSERT_TRUE(again.send("in"));
    EXPECT_EQ(blocks.next(), QByteArray("in"));
}
