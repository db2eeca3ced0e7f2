// TShowMQTT against a real mosquitto.
#include "client_fixture.h"

TEST(MqttClientBroker, SessionSubscribePublishUnsubscribe)
{
    Broker broker;
    Subscriber watcher(broker.port(), QStringLiteral("shop/#"));
    ASSERT_TRUE(watcher.ready());

    TShowMQTT client;
    Recorder rec;
    start(client, rec, broker.port());
    ASSERT_TRUE(acceptedOnce(client, rec));
    EXPECT_TRUE(client.Active());
    EXPECT_EQ(rec.connAcks, QStringList{Accepted});
    EXPECT_EQ(rec.connected, 1);

    client.MQTTSubscribe(QStringLiteral("shop/1"));
    client.MQTTSubscribe(QStringLiteral("shop/2"));
    ASSERT_TRUE(waitUntil([&] { return rec.subAcks.size() == 2; }));
    EXPECT_EQ(rec.subAcks, (QList<std::pair<int, int>>{{1, 0}, {2, 0}}));

    ASSERT_TRUE(publish(broker.port(), QStringLiteral("shop/1"), "hello"));
    ASSERT_TRUE(publish(broker.port(), QStringLiteral("shop/1"), "你好，世界"));
    ASSERT_TRUE(waitUntil([&] { return rec.publishes.size() == 2; }));
    EXPECT_EQ(rec.publishes[0], std::make_pair(QStringLiteral("shop/1"), QStringLiteral("hello")));
    EXPECT_EQ(rec.publishes[1],
              std::make_pair(QStringLiteral("shop/1"), QStringLiteral("你好，世界")));

    // What the client publishes, an independent subscriber sees byte for byte.
    client.MQTTPublish(QStringLiteral("shop/9"), QStringLiteral("abc"));
    client.MQTTPublish(QStringLiteral("shop/9"), QStringLiteral("收银"));
    client.MQTTPublish(QStringLiteral("shop/9"), QString());
    ASSERT_TRUE(watcher.waitForCount(5));
    EXPECT_EQ(watcher.payloads().mid(2),
              (QStringList{QStringLiteral("61626300"), QStringLiteral("e694b6e993b600"), {}}));

    client.MQTTUnsubscribe(QStringLiteral("shop/1"));
    ASSERT_TRUE(waitUntil([&] { return rec.unsubAcks.size() == 1; }));
    EXPECT_EQ(rec.unsubAcks[0], std::make_pair(3, 0));
    // Still subscribed to shop/2: once its message is in, the shop/1 one would have been too.
    ASSERT_TRUE(publish(broker.port(), QStringLiteral("shop/1"), "gone"));
    ASSERT_TRUE(publish(broker.port(), QStringLiteral("shop/2"), "kept"));
    ASSERT_TRUE(waitUntil([&] { return rec.publishes.size() >= 3; }));
    EXPECT_EQ(rec.publishes[2].second, QStringLiteral("kept"));

    // A payload that is not UTF-8 arrives as an empty text. Its message also closes the check
    // above: the broker sends a subscriber its messages in order, so the shop/1 one would have
    // come before it.
    ASSERT_TRUE(publish(broker.port(), QStringLiteral("shop/2"), QByteArray("\xC4\xE3\xBA\xC3")));
    ASSERT_TRUE(waitUntil([&] { return rec.publishes.size() >= 4; }));
    ASSERT_EQ(rec.publishes.size(), 4);
    EXPECT_EQ(rec.publishes[2].second, QStringLiteral("kept"));
    EXPECT_EQ(rec.publishes[3], std::make_pair(QStringLiteral("shop/2"), QString()));

    client.setActive(false);
    EXPECT_FALSE(client.Active());
    // Closing on purpose raises nothing: the reader raises its events in order, so anything of
    // the closed connection would come before the next connection's CONNACK.
    client.setActive(true);
    ASSERT_TRUE(waitUntil([&] { return rec.connAcks.size() == 2; }));
    EXPECT_EQ(rec.disconnected, 0);
    EXPECT_FALSE(rec.offMain);
}

TEST(MqttClientBroker, PacketsMadeBeforeConnAckGoOutOldestFirst)
{
    Broker broker;
    Subscriber watcher(broker.port(), QStringLiteral("q"));
    ASSERT_TRUE(watcher.ready());
    TShowMQTT client;
    Recorder rec;
    start(client, rec, broker.port());
    // The CONNACK is dispatched on this thread, so until events run nothing is accepted.
    client.MQTTSubscribe(QStringLiteral("q"));
    for (int i = 1; i <= 5; ++i)
        client.MQTTPublish(QStringLiteral("q"), QString::number(i));
    EXPECT_EQ(client.pendingCount(), 6);
    ASSERT_TRUE(waitUntil([&] { return rec.publishes.size() == 5; }));
    EXPECT_EQ(client.pendingCount(), 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(rec.publishes[i].second, withZero(QString::number(i + 1)));
    ASSERT_TRUE(watcher.waitForCount(5));
    EXPECT_EQ(watcher.payloads(), (QStringList{"3100", "3200", "3300", "3400", "3500"}));
}

TEST(MqttClientBroker, BrokerRestartDeliversQueuedPublishesOnceInOrder)
{
    Broker broker;
    TShowMQTT client;
    Recorder rec;
    start(client, rec, broker.port());
    ASSERT_TRUE(acceptedOnce(client, rec));

    broker.stop();
    ASSERT_TRUE(waitUntil([&] { return !client.Active() && rec.disconnected == 1; }));
    // Made while the broker is away: the subscription first, so the client hears its own.
    client.MQTTSubscribe(QStringLiteral("r"));
    for (int i = 1; i <= 3; ++i)
        client.MQTTPublish(QStringLiteral("r"), QStringLiteral("m%1").arg(i));
    EXPECT_EQ(client.pendingCount(), 4);

    broker.start();
    // The reconnect is the client's own; until this thread runs events the CONNACK waits, so
    // an independent subscriber can be in place first.
    Subscriber watcher(broker.port(), QStringLiteral("r"));
    ASSERT_TRUE(watcher.ready());
    ASSERT_TRUE(waitUntil([&] { return rec.publishes.size() >= 3; }, 10000));
    ASSERT_TRUE(watcher.waitForCount(3));
    // Once each: a message sent after them comes next, to both subscribers, with none between.
    ASSERT_TRUE(publish(broker.port(), QStringLiteral("r"), "end"));
    ASSERT_TRUE(watcher.waitForCount(4));
    EXPECT_EQ(watcher.payloads(), (QStringList{"6d3100", "6d3200", "6d3300", "656e64"}));
    ASSERT_TRUE(waitUntil([&] { return rec.publishes.size() >= 4; }));
    ASSERT_EQ(rec.publishes.size(), 4);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rec.publishes[i].second, withZero(QStringLiteral("m%1").arg(i + 1)));
    EXPECT_EQ(rec.publishes[3].second, QStringLiteral("end"));
    EXPECT_EQ(rec.connAcks, (QStringList{Accepted, Accepted}));
}

TEST(MqttClientBroker, FirstConnectThatFailsIsRetried)
{
    const int port = freePort();
    TShowMQTT client;
    Recorder rec;
    start(client, rec, port);
    ASSERT_TRUE(waitUntil([&] { return rec.disconnected >= 1; }));
    EXPECT_FALSE(client.Active());
    client.MQTTPublish(QStringLiteral("late"), QStringLiteral("kept"));

    Broker broker({}, {}, port);
    Subscriber watcher(port, QStringLiteral("late"));
    ASSERT_TRUE(watcher.ready());
    ASSERT_TRUE(acceptedOnce(client, rec));
    ASSERT_TRUE(watcher.waitForCount(1));
    EXPECT_EQ(watcher.payloads(), QStringList{"6b65707400"});
}

TEST(MqttClientBroker, KeepAlivePingsAfterIdleSeconds)
{
    Broker broker;
    TShowMQTT client;
    Recorder rec;
    start(client, rec, broker.port(), 7); // PINGREQ once the idle counter reaches 2
    ASSERT_TRUE(acceptedOnce(client, rec));
    ASSERT_TRUE(waitUntil([&] { return rec.pings >= 1; }, 8000));
    EXPECT_TRUE(client.Active());
    EXPECT_EQ(rec.connAcks.size(), 1); // no reconnect on the way
}

TEST(MqttClientBroker, RefusedConnectIsReportedAndRepeats)
{
    Broker broker(QStringLiteral("till"), QStringLiteral("s3cret"));
    TShowMQTT client;
    Recorder rec;
    client.setUser(QStringLiteral("till"));
    client.setPwd(QStringLiteral("wrong"));
    start(client, rec, broker.port());
    // Each refusal costs the broker a password hash and the client its reconnect pause.
    ASSERT_TRUE(waitUntil([&] { return rec.connAcks.size() >= 2; }, 20000));
    EXPECT_FALSE(client.accepted());
    for (const QString& text : rec.connAcks)
        EXPECT_TRUE(text == QStringLiteral("连接已拒绝，无效的用户名或密码") ||
                    text == QStringLiteral("连接已拒绝，未授权"))
            << text.toStdString();
    client.MQTTPublish(QStringLiteral("t"), QStringLiteral("held"));

    // Events of the replaced connection that have not run yet are dropped: none can come after
    // the list is cleared.
    client.setActive(false);
    rec.connAcks.clear();
    client.setPwd(QStringLiteral("s3cret"));
    client.setActive(true);
    ASSERT_TRUE(acceptedOnce(client, rec));
    EXPECT_EQ(rec.connAcks, QStringList{Accepted});
    EXPECT_TRUE(waitUntil([&] { return client.pendingCount() == 0; }));
}

TEST(MqttClientBroker, SixteenMegabytePayloadBothWays)
{
    Broker broker;
    TShowMQTT client;
    Recorder rec;
    start(client, rec, broker.port());
    ASSERT_TRUE(acceptedOnce(client, rec));
    client.MQTTSubscribe(QStringLiteral("big"));
    ASSERT_TRUE(waitUntil([&] { return rec.subAcks.size() == 1; }));

    QString text;
    text.reserve(16 * 1024 * 1024);
    while (text.size() < 16 * 1024 * 1024)
        text += QStringLiteral("0123456789abcdef收银台");
    client.MQTTPublish(QStringLiteral("big"), text);
    ASSERT_TRUE(waitUntil([&] { return rec.publishes.size() == 1; }, 30000));
    EXPECT_TRUE(rec.publishes[0].second == withZero(text));

    QByteArray raw(16 * 1024 * 1024, 'z');
    ASSERT_TRUE(publish(broker.port(), QStringLiteral("big"), raw));
    ASSERT_TRUE(waitUntil([&] { return rec.publishes.size() == 2; }, 30000));
    EXPECT_EQ(rec.publishes[1].second.size(), raw.size());
    EXPECT_TRUE(client.Active());
}
