// The price display and the scale driven by page commands through the dialog channel, with
// pseudo-terminals playing the devices.
#include "devices/price_display.h"
#include "devices/scale.h"
#include "devices_fixture.h"
#include "platform/textcodec.h"
#include "support/pty_pair.h"

#include <QFile>
#include <gtest/gtest.h>

#include <termios.h>

using namespace posshell;
using nlohmann::ordered_json;
using test::DevicesFixture;
using test::PtyPair;

namespace {

const QString kFailText = QStringLiteral("连接失败，请确认该串口有效且未被其他程序占用！");

ordered_json command(const char* cmd,
                     std::initializer_list<std::pair<const char*, std::string>> members)
{
    ordered_json o;
    o["cmd"] = cmd;
    for (const auto& [k, v] : members)
        o[k] = v;
    return o;
}

speed_t speedOf(const PtyPair& pty)
{
    termios t{};
    tcgetattr(pty.slave(), &t);
    return cfgetospeed(&t);
}

QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray b;
    for (int c : list)
        b.append(static_cast<char>(c));
    return b;
}

} // namespace

TEST(PriceDisplay, AmountsShowWithTwoDecimals)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"12.5", "12.50"},  {"0", "0.00"},          {"-3.2", "-3.20"},
        {"2.675", "2.68"},  {"1.005", "1.01"},      {"0.004", "0.00"},
        {"-0.001", "0.00"}, {"999.995", "1000.00"}, {"1e3", "1000.00"},
        {"abc", "0.00"},    {"", "0.00"},           {"12,5", "0.00"},
        {"nan", "0.00"},    {"inf", "0.00"},        {"123456789.126", "123456789.13"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(devices::PriceDisplay::formatAmount(QString::fromUtf8(c.in)),
                  QString::fromUtf8(c.out))
            << c.in;
}

TEST(PriceDisplay, ConnectDefaultsAndWrittenFrames)
{
    DevicesFixture f;
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    const std::string port = pty.path().toStdString();
    f.send(command("连接价格显示器", {{"串口", port}}));
    ASSERT_TRUE(f.module.display().port().isOpen());
    EXPECT_EQ(speedOf(pty), B2400);
    f.send(command("连接价格显示器", {{"串口", port}, {"波特率", "abc"}, {"读超时", "x"}}));
    EXPECT_EQ(speedOf(pty), B2400);
    f.send(command("连接价格显示器", {{"串口", port}, {"波特率", "9600"}, {"读超时", "20"}}));
    EXPECT_EQ(speedOf(pty), B9600);
    EXPECT_TRUE(f.boxes.shown.isEmpty());

    const struct {
        const char* kind;
        const char* amount;
        QByteArray line;
    } cases[] = {
        {"总计", "12.5",
         bytes({0x0C, 0x1B, 0x73, 0x32, 0x1B, 0x51, 0x41, '1', '2', '.', '5', '0', 0x0D})},
        {"单价", "abc",
         QByteArray("\x0C\x1B"
                    "s1\x1B"
                    "QA0.00\r")},
        {"收款", "100",
         QByteArray("\x0C\x1B"
                    "s3\x1B"
                    "QA100.00\r")},
        {"找零", "-3.2",
         QByteArray("\x0C\x1B"
                    "s4\x1B"
                    "QA-3.20\r")},
        {"", "5", QByteArray("\x0C")},
        {"合计", "5", QByteArray("\x0C")},
    };
    QByteArray expected;
    for (const auto& c : cases) {
        f.send(command("写价格显示器", {{"金额", c.amount}, {"类型", c.kind}}));
        expected += c.line;
    }
    EXPECT_EQ(pty.receive(expected.size()), expected);

    // Closed: nothing goes out; the next connect and write are the first bytes the line sees.
    f.send(command("断开价格显示器", {}));
    EXPECT_FALSE(f.module.display().port().isOpen());
    f.send(command("写价格显示器", {{"金额", "1"}, {"类型", "总计"}}));
    f.send(command("连接价格显示器", {{"串口", port}}));
    f.send(command("写价格显示器", {{"金额", "2"}, {"类型", "总计"}}));
    EXPECT_EQ(pty.receive(12), QByteArray("\x0C\x1B"
                                          "s2\x1B"
                                          "QA2.00\r"));
    EXPECT_TRUE(f.boxes.shown.isEmpty());
}

TEST(PriceDisplay, FailedConnectShowsTheBox)
{
    DevicesFixture f;
    const QString missing = f.environment.dir.filePath(QStringLiteral("ttyGone"));
    f.send(command("连接价格显示器", {{"串口", missing.toStdString()}}));
    ASSERT_EQ(f.boxes.shown.size(), 1);
    EXPECT_EQ(f.boxes.shown.at(0), QStringLiteral("连接价格显示器|串口") + missing + kFailText);
    EXPECT_FALSE(f.module.display().port().isOpen());

    // A port the scale holds is busy for the display.
    PtyPair pty;
    f.send(command("连接电子秤", {{"串口", pty.path().toStdString()}}));
    ASSERT_TRUE(f.module.scale().port().isOpen());
    f.send(command("连接价格显示器", {{"串口", pty.path().toStdString()}}));
    ASSERT_EQ(f.boxes.shown.size(), 2);
    EXPECT_EQ(f.boxes.shown.at(1), QStringLiteral("连接价格显示器|串口") + pty.path() + kFailText);

    // A member that is no string ends the command before anything opens, and shows nothing.
    ordered_json bad;
    bad["cmd"] = "连接价格显示器";
    bad["串口"] = 3;
    f.send(bad);
    EXPECT_EQ(f.boxes.shown.size(), 2);
}

TEST(Scale, ReceivedBlocksRunTheTemplate)
{
    DevicesFixture f;
    PtyPair pty;
    f.send(command("连接电子秤", {{"串口", pty.path().toStdString()}, {"读超时", "30"}}));
    ASSERT_TRUE(f.module.scale().port().isOpen());
    EXPECT_EQ(speedOf(pty), B9600);

    // The template arrives on any command, here one the dispatcher does not know.
    f.send(command("", {{"读电子秤", "onScale(\"[val]\");"}}));
    ASSERT_TRUE(pty.send("ST,+001.250kg\r\n"));
    ASSERT_TRUE(f.waitForScripts(1));
    EXPECT_EQ(f.page.scripts.at(0), QStringLiteral("onScale(\"ST,+001.250kg#13#10\");"));

    // An empty 读电子秤 keeps the template; a pause longer than the gap makes two runs.
    f.send(command("", {{"读电子秤", ""}}));
    ASSERT_TRUE(pty.send("12"));
    ASSERT_TRUE(f.waitForScripts(2));
    ASSERT_TRUE(pty.send("34"));
    ASSERT_TRUE(f.waitForScripts(3));
    EXPECT_EQ(f.page.scripts.at(1), QStringLiteral("onScale(\"12\");"));
    EXPECT_EQ(f.page.scripts.at(2), QStringLiteral("onScale(\"34\");"));

    // Line breaks of the template too, "[val]" twice, and data that cannot end the string.
    f.send(command("", {{"读电子秤", "a('[val]');\r\nb(\"[val]\")"}}));
    ASSERT_TRUE(pty.send("x\"y'z\\`$"));
    ASSERT_TRUE(f.waitForScripts(4));
    EXPECT_EQ(f.page.scripts.at(3),
              QStringLiteral(R"(a('x\"y\'z\\\u0060\u0024');#13#10b("x\"y\'z\\\u0060\u0024"))"));

    // Zero and binary bytes reach the page as escapes, without ending anything.
    f.send(command("", {{"读电子秤", "w(\"[val]\")"}}));
    ASSERT_TRUE(pty.send(QByteArray("\0A\xFF"
                                    "B\0",
                                    5)));
    ASSERT_TRUE(f.waitForScripts(5));
    const QString s = f.page.scripts.at(4);
    EXPECT_EQ(s, QStringLiteral("w(\"\\u0000A") + QChar(0xFFFD) + QStringLiteral("B\\u0000\")"));
}

TEST(Scale, TheTemplateRuleAndGapZero)
{
    // Blocks before any template are dropped and never replayed.
    DevicesFixture f;
    f.module.scale().receiveBlock("early");
    f.module.scale().setTemplate(QStringLiteral("g([val])"));
    f.module.scale().receiveBlock("7");
    ASSERT_EQ(f.page.scripts, QStringList{QStringLiteral("g(7)")});

    // With a gap of 0 a short reading stays until a full block is in.
    PtyPair pty;
    f.send(command("连接电子秤", {{"串口", pty.path().toStdString()}, {"读超时", "0"}}));
    ASSERT_TRUE(pty.send(QByteArray(10, '1')));
    ASSERT_TRUE(pty.send(QByteArray(4086, '2')));
    ASSERT_TRUE(f.waitForScripts(2));
    EXPECT_EQ(f.page.scripts.at(1), QStringLiteral("g(") + QString(10, QLatin1Char('1')) +
                                        QString(4086, QLatin1Char('2')) + QStringLiteral(")"));
}

TEST(Scale, WritesGoOutAsGbkBytesInOneWrite)
{
    DevicesFixture f;
    PtyPair pty;
    f.send(command("连接电子秤", {{"串口", pty.path().toStdString()}}));
    // Any command carries 写电子秤, also one with an empty cmd.
    f.send(command("", {{"写电子秤", "P"}}));
    EXPECT_EQ(pty.receive(1), QByteArray("P"));
    f.send(command("称重", {{"写电子秤", "称重\r\n"}}));
    const QByteArray gbk = platform::toGbk(QStringLiteral("称重\r\n"));
    EXPECT_EQ(pty.receive(gbk.size()), gbk);
    // Longer than the original 16-bit count: sent whole, nothing cut.
    std::string big(70000, 'k');
    big[65535] = 'M';
    f.send(command("", {{"写电子秤", big}}));
    EXPECT_EQ(pty.receive(70000), QByteArray::fromStdString(big));
    EXPECT_TRUE(f.boxes.shown.isEmpty());
}

TEST(Scale, AVanishedScaleAndAReconnect)
{
    DevicesFixture f;
    f.send(command("", {{"读电子秤", "r(\"[val]\")"}}));
    {
        PtyPair pty;
        f.send(command("连接电子秤", {{"串口", pty.path().toStdString()}, {"读超时", "20"}}));
        ASSERT_TRUE(pty.send("1"));
        ASSERT_TRUE(f.waitForScripts(1));
        pty.closeMaster();
        // Writing to the vanished line does nothing and shows nothing.
        f.send(command("", {{"写电子秤", "P"}}));
    }
    f.send(command("断开电子秤", {}));
    EXPECT_FALSE(f.module.scale().port().isOpen());
    PtyPair again;
    f.send(command("连接电子秤", {{"串口", again.path().toStdString()}, {"读超时", "20"}}));
    ASSERT_TRUE(again.send("2"));
    ASSERT_TRUE(f.waitForScripts(2));
    EXPECT_EQ(f.page.scripts.at(1), QStringLiteral("r(\"2\")"));
    f.send(command("", {{"写电子秤", "Q"}}));
    EXPECT_EQ(again.receive(1), QByteArray("Q"));

    // A missing port: the scale's own caption.
    f.send(command("连接电子秤", {{"串口", "COM0"}}));
    ASSERT_EQ(f.boxes.shown.size(), 1);
    EXPECT_EQ(f.boxes.shown.at(0), QStringLiteral("连接电子秤|串口COM0") + kFailText);
    EXPECT_FALSE(f.module.scale().port().isOpen());
}
