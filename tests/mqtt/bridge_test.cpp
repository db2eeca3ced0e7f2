// The five console commands and the five page calls, through bridge::ConsoleChannel with a
// recording page, against a real mosquitto (and a scripted peer where the CONNECT bytes or
// the closing of a connection must be seen).
#include "broker.h"

#include "bridge/console_channel.h"
#include "mqtt/module.h"
#include "support/test_environment.h"
#include "mqtt/mqtt_bridge.h"
#include "support/recording_page.h"

#include <gtest/gtest.h>

using namespace posshell;
using namespace posshell::test::mqtt;

namespace {

QString message(std::initializer_list<std::pair<const char*, QString>> fields)
{
    QString text;
    for (const auto& [key, value] : fields)
        text += QString::fromUtf8(key) + QLatin1Char('=') + value + QStringLiteral("\r\n");
    return text;
}

struct Shell {
    test::RecordingPage page;
    bridge::ConsoleChannel channel{page};
    bridge::DialogChannel dialogs{page};
    test::TestEnvironment env;
    mqtt::Module module;
    QStringList errors;

    Shell()
    {
        channel.setErrorReporter([this](const QString& e) { errors << e; });
        env.bind(module, channel, dialogs, page);
    }
    void run(std::initializer_list<std::pair<const char*, QString>> fields)
    {
        channel.handle(message(fields));
    }
    void connect(int port, const QString& extra = {})
    {
        channel.handle(message({{"cmd", QStringLiteral("连接MQTT")},
                                {"ClientID", QStringLiteral("till-1")},
                                {"Host", QStringLiteral("127.0.0.1")},
                                {"Port", QString::number(port)},
                                {"CleanSession", QStringLiteral("1")}}) +
                       extra);
    }
    bool saw(const QString& script, int ms = 5000)
    {
        return waitUntil([&] { return page.scripts.contains(script); }, ms);
    }
};

} // namespace

TEST(MqttBridgeScripts, EscapingAndTexts)
{
    EXPECT_EQ(mqtt::connAckScript(QStringLiteral("连接已接受")),
              QStringLiteral("MQTT_ConnAck('连接已接受')"));
    EXPECT_EQ(mqtt::publishScript(QStringLiteral("a'b"), QStringLiteral("x\ny")),
              QStringLiteral("MQTT_Publish('a\\'b','x\\ny')"));
    EXPECT_EQ(mqtt::subAckScript(3, 0), QStringLiteral("MQTT_SubAck(3,0)"));
    EXPECT_EQ(mqtt::unSubAckScript(65535), QStringLiteral("MQTT_UnSubAck(65535,0)"));
    EXPECT_EQ(mqtt::pingScript(), QStringLiteral("MQTT_Ping()"));
}

TEST(MqttBridge, CommandsAndPageCallsAgainstBroker)
{
    Broker broker;
    Subscriber watcher(broker.port(), QStringLiteral("shop/#"));
    ASSERT_TRUE(watcher.ready());
    Shell shell;
    shell.connect(broker.port());
    ASSERT_TRUE(shell.saw(QStringLiteral("MQTT_ConnAck('连接已接受')")));

    shell.run({{"cmd", QStringLiteral("订阅MQTT")}, {"Topic", QStringLiteral("shop/1")}});
    ASSERT_TRUE(shell.saw(QStringLiteral("MQTT_SubAck(1,0)")));

    // Quotes, backslashes and line breaks reach the page's function unchanged once unescaped.
    ASSERT_TRUE(publish(broker.port(), QStringLiteral("shop/1"), "it's\r\nC:\\till 收银"));
    ASSERT_TRUE(shell.saw(QStringLiteral("MQTT_Publish('shop/1','it\\'s\\r\\nC:\\\\till 收银')")));

    // The topic is the "ClientID" field; the payload ends with one zero byte.
    shell.run({{"cmd", QStringLiteral("推送MQTT")},
               {"ClientID", QStringLiteral("shop/2")},
               {"Body", QStringLiteral("hello")}});
    ASSERT_TRUE(watcher.waitForCount(2));
    EXPECT_EQ(watcher.payloads().last(), QStringLiteral("68656c6c6f00"));

    shell.run({{"cmd", QStringLiteral("取消订阅MQTT")}, {"Topic", QStringLiteral("shop/1")}});
    ASSERT_TRUE(shell.saw(QStringLiteral("MQTT_UnSubAck(2,0)")));

    // Right after a packet the heartbeat command sends nothing; the keep-alive then decides.
    shell.run({{"cmd", QStringLiteral("发送心跳MQTT")}});
    // A PINGREQ would be written ahead of the next packet and answered before it.
    shell.run({{"cmd", QStringLiteral("订阅MQTT")}, {"Topic", QStringLiteral("shop/3")}});
    ASSERT_TRUE(shell.saw(QStringLiteral("MQTT_SubAck(3,0)")));
    EXPECT_FALSE(shell.page.scripts.contains(QStringLiteral("MQTT_Ping()")));
    EXPECT_TRUE(shell.errors.isEmpty());
}

TEST(MqttBridge, PublishWithoutTopicGoesToTheEmptyTopicAndPingWhenDue)
{
    ScriptedPeer peer;
    Shell shell;
    shell.connect(peer.port(), QStringLiteral("keepAliveInterval=6\r\n"));
    ASSERT_TRUE(peer.accept());
    ASSERT_FALSE(peer.readRaw().isEmpty());
    peer.send(hex("20 02 00 00"));
    ASSERT_TRUE(shell.saw(QStringLiteral("MQTT_ConnAck('连接已接受')")));
    shell.run({{"cmd", QStringLiteral("推送MQTT")}, {"Body", QStringLiteral("x")}});
    EXPECT_EQ(peer.readRaw(), hex("30 04 00 00 78 00"));
    // Keep-alive 6: the second heartbeat after the CONNACK reaches the counter's mark.
    shell.run({{"cmd", QStringLiteral("发送心跳MQTT")}});
    shell.run({{"cmd", QStringLiteral("发送心跳MQTT")}});
    EXPECT_EQ(peer.readRaw(1000), hex("C0 00"));
    peer.send(hex("D0 00"));
    ASSERT_TRUE(shell.saw(QStringLiteral("MQTT_Ping()")));
}

TEST(MqttBridge, ConnectFieldsBecomeConnectBytes)
{
    struct Case {
        QString extra;
        const char* flagsAndKeepAlive;
    };
    const Case cases[] = {
        {QStringLiteral("CleanSession=true\r\n"), "C0 00 3C"}, // only "1" turns it on
        {QStringLiteral("CleanSession=1\r\nkeepAliveInterval=300\r\n"), "C2 01 2C"},
        {QStringLiteral("keepAliveInterval=abc\r\n"), "C0 00 3C"},
    };
    for (const Case& c : cases) {
        ScriptedPeer peer;
        Shell shell;
        shell.channel.handle(message({{"cmd", QStringLiteral("连接MQTT")},
                                      {"Host", QStringLiteral("127.0.0.1")},
                                      {"Port", QString::number(peer.port())},
                                      {"User", QStringLiteral("u")},
                                      {"Pwd", QStringLiteral("p")}}) +
                             c.extra);
        ASSERT_TRUE(peer.accept());
        QByteArray connect = peer.readRaw();
        EXPECT_EQ(connect.mid(9, 3), hex(c.flagsAndKeepAlive)) << c.extra.toStdString();
        // Empty client ID, then user and password.
        EXPECT_EQ(connect.mid(12), hex("00 00 00 01 75 00 01 70"));
    }
}

TEST(MqttBridge, SecondConnectClosesTheFirstWithoutDisconnectPacket)
{
    ScriptedPeer first;
    ScriptedPeer second;
    Shell shell;
    shell.connect(first.port());
    ASSERT_TRUE(first.accept());
    ASSERT_FALSE(first.readRaw().isEmpty());
    shell.connect(second.port());
    EXPECT_TRUE(first.closedByClient(2000)); // end of stream, no DISCONNECT byte before it
    ASSERT_TRUE(second.accept());
    EXPECT_EQ(second.readRaw().left(2), hex("10 16"));
}

TEST(MqttBridge, PortThatIsNotANumberStopsTheCommand)
{
    ScriptedPeer peer;
    Shell shell;
    shell.connect(peer.port());
    ASSERT_TRUE(peer.accept());
    ASSERT_FALSE(peer.readRaw().isEmpty());
    shell.channel.handle(message({{"cmd", QStringLiteral("连接MQTT")},
                                  {"Host", QStringLiteral("127.0.0.1")},
                                  {"Port", QStringLiteral("18x3")}}));
    ASSERT_EQ(shell.errors.size(), 1);
    EXPECT_TRUE(shell.errors[0].contains(QStringLiteral("18x3")));
    // The client was stopped first and stays stopped.
    EXPECT_TRUE(peer.closedByClient(2000));
    EXPECT_FALSE(peer.accept(300));
}

TEST(MqttBridge, TopicTooLongIsAnErrorNotACrash)
{
    Shell shell;
    shell.run({{"cmd", QStringLiteral("订阅MQTT")}, {"Topic", QString(70000, QLatin1Char('t'))}});
    ASSERT_EQ(shell.errors.size(), 1);
    EXPECT_TRUE(shell.errors[0].contains(QStringLiteral("65535")));
}

TEST(MqttBridge, BrokerPacketsBecomeExactPageCallsInOrder)
{
    struct Case {
        const char* packet;
        QString script;
    };
    const Case cases[] = {
        {"20 02 00 04", QStringLiteral("MQTT_ConnAck('连接已拒绝，无效的用户名或密码')")},
        {"20 02 00 07", QStringLiteral("MQTT_ConnAck('')")},
        {"20 02 00 00", QStringLiteral("MQTT_ConnAck('连接已接受')")},
        {"90 03 00 03 00", QStringLiteral("MQTT_SubAck(3,0)")},
        {"90 02 00 05", QStringLiteral("MQTT_SubAck(5,0)")}, // no granted QoS byte
        {"90 03 FF FF 80", QStringLiteral("MQTT_SubAck(65535,128)")},
        {"B0 02 00 04", QStringLiteral("MQTT_UnSubAck(4,0)")},
        {"D0 00", QStringLiteral("MQTT_Ping()")},
        // Topic a'b, payload x\y CR LF z: escaped for the single-quoted literal.
        {"30 0B 00 03 61 27 62 78 5C 79 0D 0A 7A",
         QStringLiteral("MQTT_Publish('a\\'b','x\\\\y\\r\\nz')")},
        // A GBK topic is not UTF-8: it reaches the page as the empty text.
        {"30 07 00 02 C3 C5 78 79 7A", QStringLiteral("MQTT_Publish('','xyz')")},
        // Malformed packets raise nothing.
        {"90 01 00", {}},
        {"30 03 00 05 61", {}},
        // Too short to hold a return code: the connection is closed, the page still hears it.
        {"20 01 00", QStringLiteral("MQTT_ConnAck('其他错误')")},
    };
    ScriptedPeer peer;
    Shell shell;
    shell.connect(peer.port());
    ASSERT_TRUE(peer.accept());
    ASSERT_FALSE(peer.readRaw().isEmpty());
    QStringList expected;
    for (const Case& c : cases) {
        ASSERT_TRUE(peer.send(hex(c.packet))) << c.packet;
        if (!c.script.isEmpty())
            expected << c.script;
    }
    // The packets are handed over in order and the last one ends the connection: once its
    // script is in, every other script is too.
    ASSERT_TRUE(waitUntil([&] { return shell.page.scripts.contains(expected.last()); }));
    EXPECT_EQ(shell.page.scripts, expected);
    EXPECT_TRUE(peer.closedByClient(2000));
    EXPECT_TRUE(shell.errors.isEmpty());
}
