// TShowMQTT against a scripted peer, for what mosquitto never sends (CONNACK code 7, short or
// malformed packets, a packet cut mid-way), and the stalls the main thread must never see.
#include "client_fixture.h"

TEST(MqttClientPeer, FirstConnectBytesAndConnAckCodeSeven)
{
    PeerSession s;
    EXPECT_EQ(s.open(),
              hex("10 1A 00 04 4D 51 54 54 04 C2 00 3C 00 0A 53 68 6F 77 54 65 73 74 49 44"
                  " 00 00 00 00"));
    ASSERT_TRUE(s.accept("20 02 00 07"));
    EXPECT_EQ(s.rec.connAcks, QStringList{QString()});
    EXPECT_FALSE(s.client.accepted());
    s.client.MQTTPublish(QStringLiteral("t"), QStringLiteral("x"));
    EXPECT_EQ(s.client.pendingCount(), 1);
    EXPECT_TRUE(s.peer.silent(200));
}

TEST(MqttClientPeer, ShortConnAckClosesThenReports)
{
    PeerSession s;
    ASSERT_FALSE(s.open().isEmpty());
    ASSERT_TRUE(s.accept("20 01 00"));
    EXPECT_EQ(s.rec.connAcks, QStringList{QStringLiteral("其他错误")});
    EXPECT_EQ(s.rec.order.mid(1, 2), (QStringList{"disconnected", "connack"}));
    // Still wanted: the client comes back by itself.
    ASSERT_TRUE(s.peer.accept());
    EXPECT_EQ(s.peer.readRaw().left(2), hex("10 1A"));
}

// What a peer sends just before it closes is handed over before the loss is: a broker refusing
// a CONNECT sends its CONNACK and closes at once.
TEST(MqttClientPeer, PacketsInFrontOfTheEndOfTheStreamAreHandedOver)
{
    PeerSession s;
    ASSERT_FALSE(s.open().isEmpty());
    ASSERT_TRUE(s.accept());
    // The reader hands the first PUBLISH to this thread, which does not run events yet, and waits
    // for it; meanwhile the second PUBLISH and the end of the stream arrive together.
    ASSERT_TRUE(s.peer.send(hex("30 05 00 01 61 78 31")));
    ASSERT_TRUE(s.peer.readByClient()); // the reader took the first one alone
    ASSERT_TRUE(s.peer.send(hex("30 05 00 01 62 78 32")));
    s.peer.dropClient();
    ASSERT_TRUE(waitUntil([&] { return s.rec.disconnected == 1; }));
    EXPECT_EQ(s.rec.publishes,
              (QList<std::pair<QString, QString>>{{QStringLiteral("a"), QStringLiteral("x1")},
                                                  {QStringLiteral("b"), QStringLiteral("x2")}}));

    // The refusal that ends a connection is reported, then the loss.
    ASSERT_TRUE(s.peer.accept());
    ASSERT_FALSE(s.peer.readRaw().isEmpty());
    s.rec.order.clear();
    s.rec.connAcks.clear();
    ASSERT_TRUE(s.peer.send(hex("20 02 00 05")));
    s.peer.dropClient();
    ASSERT_TRUE(waitUntil([&] { return s.rec.disconnected == 2; }));
    EXPECT_EQ(s.rec.connAcks, QStringList{QStringLiteral("连接已拒绝，未授权")});
    s.rec.order.removeAll(QStringLiteral("connected"));
    EXPECT_EQ(s.rec.order, (QStringList{"connack", "disconnected"}));
}

TEST(MqttClientPeer, MalformedPacketsAreDroppedWithoutLosingStep)
{
    PeerSession s;
    ASSERT_FALSE(s.open().isEmpty());
    ASSERT_TRUE(s.accept());
    const char* packets[] = {
        "90 01 00",                   // SUBACK without a whole identifier
        "B0 00",                      // UNSUBACK without one
        "30 03 00 05 61",             // topic length past the end
        "30 01 00",                   // PUBLISH without a whole topic length
        "00 02 12 34",                // first byte 0
        "F0 01 55",                   // a type the client does not use
        "30 07 00 02 C3 C5 78 79 7A", // GBK topic: empty text
        "90 02 00 03",                // SUBACK without granted QoS: 0
        "B0 02 00 04",
        "D0 00",
    };
    for (const char* p : packets)
        ASSERT_TRUE(s.peer.send(hex(p)));
    ASSERT_TRUE(waitUntil([&] { return s.rec.pings == 1; }));
    EXPECT_EQ(s.rec.publishes,
              (QList<std::pair<QString, QString>>{{QString(), QStringLiteral("xyz")}}));
    EXPECT_EQ(s.rec.subAcks, (QList<std::pair<int, int>>{{3, 0}}));
    EXPECT_EQ(s.rec.unsubAcks, (QList<std::pair<int, int>>{{4, 0}}));
    EXPECT_TRUE(s.client.Active());
    EXPECT_EQ(s.rec.disconnected, 0);
}

TEST(MqttClientPeer, StreamOutOfStepLeadsToReconnect)
{
    struct Case {
        const char* bytes;
        const char* why;
    };
    const Case cases[] = {
        {"30 FF FF FF FF 01", "remaining length over four bytes"},
        {"30 0A 00 01 74", "packet cut mid-way (read time-out)"},
    };
    for (const Case& c : cases) {
        PeerSession s;
        ASSERT_FALSE(s.open().isEmpty()) << c.why;
        ASSERT_TRUE(s.accept()) << c.why;
        ASSERT_TRUE(s.peer.send(hex(c.bytes)));
        // Whatever would follow must not be read as a packet.
        ASSERT_TRUE(s.peer.send(hex("90 03 00 09 00")));
        ASSERT_TRUE(waitUntil([&] { return s.rec.disconnected == 1; }, 6000)) << c.why;
        ASSERT_TRUE(s.peer.accept()) << c.why;
        EXPECT_EQ(s.peer.readRaw().left(2), hex("10 1A")) << c.why;
        // The new connection's packets are handed over after anything of the old one.
        ASSERT_TRUE(s.peer.send(hex("D0 00"))) << c.why;
        ASSERT_TRUE(waitUntil([&] { return s.rec.pings == 1; })) << c.why;
        EXPECT_TRUE(s.rec.subAcks.isEmpty()) << c.why;
    }
}

TEST(MqttClientPeer, KeepAliveOverrunReconnects)
{
    PeerSession s;
    ASSERT_FALSE(s.open(2).isEmpty()); // ping every idle second; give up after 3
    ASSERT_TRUE(s.accept());
    EXPECT_EQ(s.peer.readRaw(3000), hex("C0 00"));
    // No PINGRESP ever: the client drops the connection and connects again.
    ASSERT_TRUE(waitUntil([&] { return s.client.Active() && s.rec.connected == 2; }, 8000));
    ASSERT_TRUE(s.peer.accept());
    EXPECT_EQ(s.peer.readRaw().left(2), hex("10 1A"));
}

TEST(MqttClientPeer, PingOnlyWhenIdleLongEnough)
{
    PeerSession s;
    ASSERT_FALSE(s.open(7).isEmpty());
    ASSERT_TRUE(s.accept());
    s.client.MQTTPing(); // right after a packet: counter 0 of 2
    EXPECT_TRUE(s.peer.silent(100));
    s.client.MQTTPing();
    s.client.MQTTPing();
    EXPECT_EQ(s.peer.readRaw(1000), hex("C0 00"));
}

TEST(MqttClientPeer, MessageIdentifiersWrapToOne)
{
    PeerSession s;
    ASSERT_FALSE(s.open().isEmpty());
    for (int i = 0; i < 65536; ++i)
        s.client.MQTTSubscribe(QStringLiteral("t"));
    s.client.MQTTUnsubscribe(QStringLiteral("t"));
    ASSERT_TRUE(s.accept());
    QList<int> ids;
    for (int i = 0; i < 65537; ++i) {
        posshell::mqtt::codec::TMQTTMessage p;
        ASSERT_TRUE(s.peer.readPacket(p)) << i;
        ids << ((quint8(p.body[0]) << 8) | quint8(p.body[1]));
    }
    EXPECT_EQ(ids.first(), 1);
    EXPECT_EQ(ids.mid(65533), (QList<int>{65534, 65535, 1, 2}));
}

// ---- the main thread never waits for the network

namespace {

// The test machine may be slow and busy; the stalls this guards against lasted 5 to 30 s.
constexpr qint64 StallBoundMs = 1500;

// The longest time the main thread went without running its 10 ms timer, as a page timer
// would see it.
class StallMeter {
public:
    StallMeter()
    {
        clock_.start();
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout,
                         [this] { longest_ = std::max(longest_, clock_.restart()); });
        timer_.start();
    }
    qint64 longest() const { return std::max(longest_, clock_.elapsed()); }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
};

// A name server that never answers, until released.
std::atomic<bool> lookupReleased{false};
std::atomic<int> lookupsStarted{0};
std::atomic<bool> lookupOnMainThread{false};

int neverAnswers(const char*, const char*, const addrinfo*, addrinfo**)
{
    ++lookupsStarted;
    if (QThread::currentThread() == QCoreApplication::instance()->thread())
        lookupOnMainThread = true;
    while (!lookupReleased)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return EAI_AGAIN;
}

// A loopback port that takes every connection and closes it at once.
class DroppingPort {
public:
    DroppingPort()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0) {
                    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                    if (c >= 0) {
                        ++accepted_;
                        ::close(c);
                    }
                }
            }
        });
    }
    ~DroppingPort()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    int accepted() const { return accepted_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

} // namespace

TEST(MqttClientStall, NameLookupThatNeverAnswersRunsOffTheMainThread)
{
    lookupReleased = false;
    posshell::mqtt::TcpConnection::setNameLookup(&neverAnswers);
    Broker broker;
    {
        StallMeter meter;
        TShowMQTT client;
        Recorder rec;
        client.setHost(QStringLiteral("till-broker.invalid"));
        start(client, rec, 1883);
        // The lookup counts against the connect limit: the failure comes, on the main thread.
        ASSERT_TRUE(
            waitUntil([&] { return rec.disconnected >= 1; }, TShowMQTT::ConnectTimeoutMs + 3000));
        EXPECT_GE(lookupsStarted.load(), 1);
        EXPECT_FALSE(lookupOnMainThread.load());

        // A connect to a broker that answers is not held up by the lookups still hanging.
        client.setHost(QStringLiteral("127.0.0.1"));
        client.setPort(broker.port());
        client.setActive(true);
        ASSERT_TRUE(acceptedOnce(client, rec));
        EXPECT_FALSE(rec.offMain);
        EXPECT_LT(meter.longest(), StallBoundMs);
    }
    lookupReleased = true;
    posshell::mqtt::TcpConnection::setNameLookup(nullptr);
}

TEST(MqttClientStall, PortThatDropsEveryConnection)
{
    DroppingPort port;
    StallMeter meter;
    TShowMQTT client;
    Recorder rec;
    start(client, rec, port.port());
    ASSERT_TRUE(waitUntil([&] { return rec.disconnected >= 2; }));
    // A second connect does not wait for the reader's own reconnect.
    client.setActive(true);
    client.setActive(true);
    ASSERT_TRUE(waitUntil([&] { return rec.disconnected >= 5 && port.accepted() >= 5; }));
    EXPECT_FALSE(rec.offMain);
    EXPECT_LT(meter.longest(), StallBoundMs);
}

TEST(MqttClientStall, PacketOverTheLimitIsRefusedFromItsLength)
{
    PeerSession s;
    ASSERT_FALSE(s.open().isEmpty());
    ASSERT_TRUE(s.accept());
    StallMeter meter;
    // A PUBLISH announcing 200 MiB; the client must not wait for (or keep) the rest.
    QByteArray head = hex("30");
    quint32 length = 200u * 1024 * 1024;
    do {
        quint8 b = length % 128;
        length /= 128;
        head.append(static_cast<char>(length ? b | 0x80 : b));
    } while (length);
    ASSERT_TRUE(s.peer.send(head + hex("00 01 74") + QByteArray(64 * 1024, 'x')));
    ASSERT_TRUE(waitUntil([&] { return s.rec.disconnected == 1; }));
    ASSERT_TRUE(s.peer.accept());
    EXPECT_EQ(s.peer.readRaw().left(2), hex("10 1A"));
    EXPECT_TRUE(s.rec.publishes.isEmpty());
    EXPECT_LT(meter.longest(), StallBoundMs);
}

TEST(MqttClientStall, PacketDrippingInIsGivenUp)
{
    PeerSession s;
    ASSERT_FALSE(s.open().isEmpty());
    ASSERT_TRUE(s.accept());
    // Ten bytes announced, then one a second: each byte comes well within a read time-out,
    // the whole packet never within its time.
    ASSERT_TRUE(s.peer.send(hex("30 0A 00 01")));
    std::atomic<bool> stop{false};
    std::thread drip([&] {
        for (int i = 0; i < 6 && !stop; ++i) {
            for (int t = 0; t < 100 && !stop; ++t)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!stop)
                s.peer.send("x");
        }
    });
    const bool gaveUp =
        waitUntil([&] { return s.rec.disconnected == 1; }, TShowMQTT::PacketTimeoutMs + 2500);
    stop = true;
    drip.join();
    ASSERT_TRUE(gaveUp);
    ASSERT_TRUE(s.peer.accept());
    EXPECT_EQ(s.peer.readRaw().left(2), hex("10 1A"));
    EXPECT_TRUE(s.rec.publishes.isEmpty());
}

TEST(MqttClientStall, QueueOfUnsentPacketsIsBoundedByBytes)
{
    TShowMQTT client; // never connected: everything stays queued
    const QString big(static_cast<qsizetype>(TShowMQTT::MaxQueuedBytes / 2 - 1024), QChar(u'a'));
    client.MQTTPublish(QStringLiteral("t"), big);
    EXPECT_EQ(client.pendingCount(), 1);
    try {
        client.MQTTPublish(QStringLiteral("t"),
                           QString(static_cast<qsizetype>(TShowMQTT::MaxQueuedBytes + 1), u'a'));
        ADD_FAILURE() << "a publish past the limit was queued";
    } catch (const posshell::mqtt::MqttError& e) {
        EXPECT_NE(std::string(e.what()).find("longer than the queue"), std::string::npos)
            << e.what();
    }
    client.MQTTPublish(QStringLiteral("t"), big);
    try {
        client.MQTTSubscribe(QStringLiteral("t"));
        client.MQTTPublish(QStringLiteral("t"), big);
        ADD_FAILURE() << "a publish past the limit was queued";
    } catch (const posshell::mqtt::MqttError& e) {
        EXPECT_NE(std::string(e.what()).find("queue of unsent packets is full"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(client.pendingCount(), 3);
    EXPECT_LE(client.pendingBytes(), TShowMQTT::MaxQueuedBytes);
}

TEST(MqttClientStall, ShutdownRunsNoOtherQueuedWork)
{
    auto s = std::make_unique<PeerSession>();
    ASSERT_FALSE(s->open().isEmpty());
    ASSERT_TRUE(s->accept());
    const int pingsBefore = s->rec.pings;
    ASSERT_TRUE(s->peer.send(hex("D0 00")));
    // The reader takes the PINGRESP and hands it over; this thread runs no events meanwhile.
    ASSERT_TRUE(s->peer.readByClient());
    bool otherWorkRan = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { otherWorkRan = true; }, Qt::QueuedConnection);
    QElapsedTimer t;
    t.start();
    s->client.shutdown();
    EXPECT_LT(t.elapsed(), TShowMQTT::ShutdownWaitMs);
    EXPECT_FALSE(otherWorkRan);
    EXPECT_FALSE(s->client.Active());
    ASSERT_TRUE(waitUntil([&] { return otherWorkRan; }));
    EXPECT_EQ(s->rec.pings, pingsBefore) << "an event ran after the shutdown";
    s.reset();
}
