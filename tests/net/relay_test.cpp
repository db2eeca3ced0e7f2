// The relay server against curl and raw sockets as clients and tests/net/peer.py as its target.
#include "net_fixture.h"

#include <QTcpSocket>

#include <memory>

using namespace posshell;
using namespace posshell::test;
using json = nlohmann::ordered_json;

namespace {

class Relay : public NetFixture {
protected:
    void SetUp() override
    {
        setSetting(net::setting::RelayTimeout, QStringLiteral("2"));
        bind();
        port = freePort();
    }
    void start(const QString& target, const QString& type = QStringLiteral("pay"),
               const QString& tmpl = QStringLiteral("ev('[return]','[val]')"))
    {
        dialog(json{{"cmd", "启动服务器"},
                    {"回传URL", target.toStdString()},
                    {"接收事件", tmpl.toStdString()},
                    {"操作类型", type.toStdString()},
                    {"端口", std::to_string(port)}});
        ASSERT_TRUE(window.boxes.isEmpty()) << window.boxes.join('\n').toStdString();
    }
    QString at(const QString& pathAndQuery) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(pathAndQuery);
    }
    // The scripts the page has been handed once every one the relay queued has run: a reply
    // does not wait for its script.
    QStringList pageScripts()
    {
        settle();
        return page.scripts;
    }
    void settle()
    {
        EXPECT_TRUE(waitUntil([&] { return module.relayScriptsWaiting() == 0; }));
    }

    Peer& peer = sharedPeer();
    int port = 0;
};

TEST_F(Relay, ForwardsEveryFieldWithTheOperationType)
{
    const struct {
        QString type;
        QString query;
        QByteArray forwarded;
    } cases[] = {
        {"pay", "body=abc", "body=abc&cmd_type=pay"},
        {"pay", "cmd_type=x&body=abc&n=1", "cmd_type=pay&body=abc&n=1"},
        // Forwarded in the one spelling the target reads, where the caller had it.
        {"pay", "CMD_TYPE=x&body=abc", "cmd_type=pay&body=abc"},
        {"pay", "n=1&Cmd_Type=x&body=abc", "n=1&cmd_type=pay&body=abc"},
        {"", "cmd_type=x&body=abc", "body=abc"},
        {"pay", "body=a%26b%20c&x=%zz", "body=a%26b+c&x=%25zz&cmd_type=pay"},
    };
    for (const auto& c : cases) {
        start(peer.url("/echo"), c.type);
        CurlResult r = curl({at("/?" + c.query)});
        EXPECT_EQ(r.status, 200) << c.query.toStdString();
        EXPECT_EQ(r.body, c.forwarded) << c.query.toStdString();
    }
}

TEST_F(Relay, PostedFormFieldsAreForwardedToo)
{
    start(peer.url("/echo"));
    CurlResult r = curl({at("/"), "--data", "body=%E6%94%AF%E4%BB%98&n=2"});
    EXPECT_EQ(r.body, "body=%e6%94%af%e4%bb%98&n=2&cmd_type=pay");
}

TEST_F(Relay, PostCountsOnlyItsFormFields)
{
    start(peer.url("/echo"));
    // The query of a POST is not forwarded; a body that is no form carries no body field.
    EXPECT_EQ(curl({at("/?n=1&body=q"), "--data", "body=abc"}).body, "body=abc&cmd_type=pay");
    CurlResult r = curl({at("/?body=abc"), "-H", "Content-Type: text/plain", "--data", "body=abc"});
    EXPECT_EQ(QString::fromUtf8(r.body), "缺少body");
    ASSERT_EQ(pageScripts().size(), 1);
}

TEST_F(Relay, AttackerTextReachesThePageAsData)
{
    // A local program (or whatever reaches the port) sends a body, and the target replies with
    // text, both made to close the template's quotes and run their own script.
    const QByteArray attack = "'-eval(unescape('%61lert(document.cookie)'))-'\"`;//</script>";
    start(peer.url("/echo"), "", "onRelay('[val]','[return]')");
    QString body = QString::fromLatin1(attack);
    CurlResult r = curl({at("/"), "--data-urlencode", "body=" + body});
    EXPECT_EQ(r.body, "body=" + net::formEncode(attack));
    ASSERT_EQ(pageScripts().size(), 1);
    const QString script = pageScripts()[0];
    const QString val = QString::fromLatin1(net::pageValue(attack));
    const QString ret = QString::fromLatin1(net::pageValue(r.body));
    EXPECT_EQ(script, "onRelay('" + val + "','" + ret + "')");
    // Nothing in the values can end the quotes or form code.
    for (const QString& v : {val, ret}) {
        for (const QChar c : v)
            EXPECT_TRUE(c.isLetterOrNumber() || QStringLiteral("%+._").contains(c))
                << script.toStdString();
    }
}

TEST_F(Relay, OnlyRequestsForThisMachineAreServed)
{
    start(peer.url("/echo"));
    const struct {
        QString host;
        bool served;
    } cases[] = {
        {"attacker.example", false},
        {QStringLiteral("attacker.example:%1").arg(port), false},
        {QStringLiteral("127.0.0.1.nip.example:%1").arg(port), false},
        {QStringLiteral("localhost:%1").arg(port), true},
        {QStringLiteral("127.0.0.1:%1").arg(port), true},
        {QStringLiteral("[::1]:%1").arg(port), true},
    };
    int served = 0;
    for (const auto& c : cases) {
        CurlResult r = curl({at("/?body=abc"), "-H", "Host: " + c.host});
        EXPECT_EQ(r.status, c.served ? 200 : 403) << c.host.toStdString();
        EXPECT_EQ(r.body == "body=abc&cmd_type=pay", c.served) << c.host.toStdString();
        served += c.served;
    }
    // Refused requests were neither forwarded nor shown to the page.
    EXPECT_EQ(pageScripts().size(), served);
}

TEST_F(Relay, PortsOutsideTheRangeShowTheBoxAndStayClosed)
{
    for (const char* odd : {"0", "-1", "65536", "99999"}) {
        window.boxes.clear();
        dialog(json{
            {"cmd", "启动服务器"}, {"回传URL", peer.url("/echo").toStdString()}, {"端口", odd}});
        EXPECT_EQ(window.boxes, QStringList{"posshell|端口开启失败，端口可能正在使用"}) << odd;
        EXPECT_FALSE(module.relayServer()->running()) << odd;
    }
}

TEST_F(Relay, PageSeesReplyAndBodyFormEncoded)
{
    start(peer.url("/echo"));
    curl({at("/?body=a+b")});
    curl({at("/?body=%E6%94%AF%E4%BB%98")});
    ASSERT_EQ(pageScripts().size(), 2);
    EXPECT_EQ(pageScripts()[0], "ev('body%3da%2bb%26cmd_type%3dpay','a+b')");
    EXPECT_EQ(pageScripts()[1],
              "ev('body%3d%25e6%2594%25af%25e4%25bb%2598%26cmd_type%3dpay','%e6%94%af%e4%bb%98')");
}

TEST_F(Relay, WithoutBodyNothingIsForwardedOrShown)
{
    start(peer.url("/echo"));
    for (const QString query : {"/", "/?x=1", "/?body=", "/?BODY="}) {
        CurlResult r = curl({at(query)});
        EXPECT_EQ(QString::fromUtf8(r.body), "缺少body") << query.toStdString();
    }
    curl({at("/?Body=sentinel")}); // matched in any case
    ASSERT_EQ(pageScripts().size(), 1);
    EXPECT_TRUE(pageScripts()[0].contains("sentinel"));
}

TEST_F(Relay, FailingTargetsGiveAnEmptyReply)
{
    const QString targets[] = {
        peer.url("/status?code=500"),
        peer.url("/status?code=404"),
        peer.url("/redirect"),
        QStringLiteral("http://127.0.0.1:%1/down").arg(freePort()),
        peer.url("/hang"), // past relay_timeout
        QString(),         // no 回传URL
        QStringLiteral("file:///etc/passwd"),
    };
    for (const QString& target : targets) {
        start(target);
        CurlResult r = curl({at("/?body=abc")});
        EXPECT_EQ(r.status, 200) << target.toStdString();
        EXPECT_EQ(r.body, "") << target.toStdString();
    }
    ASSERT_EQ(pageScripts().size(), std::size(targets));
    EXPECT_EQ(pageScripts().last(), "ev('','abc')");
}

TEST_F(Relay, SlowTargetsAreServedSideBySide)
{
    start(peer.url("/slow?ms=1000"));
    QList<QProcess*> clients;
    for (int i = 0; i < 8; ++i) {
        auto* p = new QProcess;
        p->start("curl", {"-s", at(QStringLiteral("/?body=%1").arg(i))});
        clients << p;
    }
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(clients.begin(), clients.end(),
                           [](QProcess* p) { return p->state() == QProcess::NotRunning; });
    }));
    for (QProcess* p : clients) {
        EXPECT_EQ(p->readAllStandardOutput(), "slow");
        delete p;
    }
    EXPECT_EQ(pageScripts().size(), 8);
}

// curl clients of the relay, started at once, each with its own body.
class Clients {
public:
    explicit Clients(const QStringList& urls)
    {
        for (const QString& url : urls) {
            auto p = std::make_unique<QProcess>();
            p->start("curl", {"-s", url});
            list_.push_back(std::move(p));
        }
    }
    bool finish()
    {
        return waitUntil([&] {
            return std::all_of(list_.begin(), list_.end(),
                               [](const auto& p) { return p->state() == QProcess::NotRunning; });
        });
    }
    const std::vector<std::unique_ptr<QProcess>>& list() const { return list_; }

private:
    std::vector<std::unique_ptr<QProcess>> list_;
};

// Forwards held at the peer's gate until released.
class RelayHeld : public Relay {
protected:
    void SetUp() override
    {
        Relay::SetUp();
        setSetting(net::setting::RelayTimeout, QStringLiteral("60"));
        curl({peer.url("/release")}); // a closed gate, nobody waiting
    }
    void TearDown() override
    {
        curl({peer.url("/release")});
        Relay::TearDown();
    }
    QStringList holding(int n) const
    {
        QStringList urls;
        for (int i = 0; i < n; ++i)
            urls << at(QStringLiteral("/?body=hold%1").arg(i));
        return urls;
    }
    bool heldAtTheGate(int n)
    {
        return waitUntil([&] { return curl({peer.url("/held-count")}).body.toInt() == n; });
    }
};

TEST_F(RelayHeld, ForwardsInFlightDoNotHoldUpAnother)
{
    start(peer.url("/held"));
    Clients held(holding(16));
    ASSERT_TRUE(heldAtTheGate(16));

    EXPECT_EQ(curl({at("/?body=quick")}).body, "quick");
    ASSERT_EQ(pageScripts(), QStringList{"ev('quick','quick')"});

    curl({peer.url("/release")});
    ASSERT_TRUE(held.finish());
    for (const auto& p : held.list())
        EXPECT_EQ(p->readAllStandardOutput(), "held");
    EXPECT_EQ(pageScripts().size(), 17);
}

TEST_F(RelayHeld, RestartWithForwardsInFlightClosesThemAndServesOn)
{
    start(peer.url("/held"));
    Clients held(holding(8));
    ASSERT_TRUE(heldAtTheGate(8));

    // The restart stops the relay while every connection waits for its forward.
    port = freePort();
    start(peer.url("/echo"));
    ASSERT_TRUE(held.finish());
    for (const auto& p : held.list()) {
        EXPECT_NE(p->exitCode(), 0);
        EXPECT_EQ(p->readAllStandardOutput(), "");
    }
    // The gate opens after the forwards were given up: nothing reaches the page.
    curl({peer.url("/release")});
    EXPECT_EQ(curl({at("/?body=after")}).body, "body=after&cmd_type=pay");
    EXPECT_EQ(pageScripts(), QStringList{"ev('body%3dafter%26cmd_type%3dpay','after')"});
    EXPECT_TRUE(window.boxes.isEmpty());
}

TEST_F(Relay, AFailingPageScriptShowsTheBoxAndTheTillGoesOn)
{
    start(peer.url("/echo"));
    page.throwing = true;
    CurlResult r = curl({at("/?body=abc")});
    EXPECT_EQ(r.body, "body=abc&cmd_type=pay");
    settle();
    EXPECT_EQ(window.boxes, QStringList{"系统提示|数据异常，请检查数据内容abc"});
    page.throwing = false;
    EXPECT_EQ(curl({at("/?body=next")}).body, "body=next&cmd_type=pay");
    EXPECT_EQ(pageScripts().size(), 1);
}

// Runs fn as a command in the page's queue: what the relay hands over meanwhile waits behind it.
template <class F> void whileACommandRuns(bridge::Page& page, F fn)
{
    page.commands().post(fn);
}

TEST_F(Relay, RepliesDoNotWaitForThePage)
{
    start(peer.url("/echo"));
    whileACommandRuns(page, [&] {
        // The page's queue is busy (a box open, a long command): the caller is answered at once,
        // and the page gets the script once the queue is free.
        const CurlResult r = curl({"--max-time", "20", at("/?body=abc")});
        EXPECT_EQ(r.body, "body=abc&cmd_type=pay");
        EXPECT_TRUE(page.scripts.isEmpty());
        EXPECT_EQ(module.relayScriptsWaiting(), 1u);
    });
    EXPECT_EQ(pageScripts(), QStringList{"ev('body%3dabc%26cmd_type%3dpay','abc')"});
}

TEST_F(Relay, RepliesWaitWhileThePageIsFarBehind)
{
    start(peer.url("/echo"), "pay", "ev([val])");
    const int ahead = static_cast<int>(net::Module::MaxScriptsAhead);
    // A line per reply, written at once.
    QStringList args{"-oL", "curl", "-s", "-w", "\n"};
    for (int i = 0; i < ahead + 3; ++i)
        args << at(QStringLiteral("/?body=%1").arg(i));
    QProcess client;
    int answered = 0;
    whileACommandRuns(page, [&] {
        // One connection, one request after another: the first ones are answered while the
        // page is busy; the one that finds too many scripts ahead waits for its own.
        client.start("stdbuf", args);
        ASSERT_TRUE(waitUntil(
            [&] { return module.relayScriptsWaiting() == static_cast<std::size_t>(ahead + 1); }));
        ASSERT_TRUE(waitUntil([&] {
            answered += static_cast<int>(client.readAllStandardOutput().count('\n'));
            return answered >= ahead;
        }));
        EXPECT_EQ(answered, ahead);
        EXPECT_EQ(client.state(), QProcess::Running);
        EXPECT_TRUE(page.scripts.isEmpty());
    });
    ASSERT_TRUE(waitUntil([&] { return client.state() == QProcess::NotRunning; }));
    answered += static_cast<int>(client.readAllStandardOutput().count('\n'));
    EXPECT_EQ(answered, ahead + 3);
    const QStringList scripts = pageScripts();
    ASSERT_EQ(scripts.size(), ahead + 3);
    for (int i = 0; i < ahead + 3; ++i)
        EXPECT_EQ(scripts[i], QStringLiteral("ev(%1)").arg(i)); // in the order of the forwards
}

TEST_F(Relay, EmptyTemplateTellsThePageNothing)
{
    start(peer.url("/echo"), "pay", "");
    EXPECT_EQ(curl({at("/?body=abc")}).body, "body=abc&cmd_type=pay");
    start(peer.url("/echo"), "pay", "sentinel('[val]')");
    curl({at("/?body=abc")});
    EXPECT_EQ(pageScripts(), QStringList{"sentinel('abc')"});
}

TEST_F(Relay, RestartMovesThePortAndABusyPortShowsTheBox)
{
    start(peer.url("/echo"));
    const int first = port;
    port = freePort();
    start(peer.url("/echo"));
    EXPECT_EQ(curl({at("/?body=abc")}).body, "body=abc&cmd_type=pay");
    EXPECT_EQ(curl({QStringLiteral("http://127.0.0.1:%1/?body=abc").arg(first)}).exitCode, 7);

    // The peer holds its port: the relay cannot open it and stays stopped, settings kept.
    dialog(json{{"cmd", "启动服务器"},
                {"回传URL", "http://127.0.0.1:1/kept"},
                {"端口", std::to_string(peer.port())}});
    EXPECT_EQ(window.boxes, QStringList{"posshell|端口开启失败，端口可能正在使用"});
    EXPECT_FALSE(module.relayServer()->running());
    EXPECT_EQ(module.relaySettings().snapshot().target, "http://127.0.0.1:1/kept");
    EXPECT_EQ(curl({at("/?body=abc")}).exitCode, 7);

    // 端口 that is not a string: the box too.
    window.boxes.clear();
    dialog(json{{"cmd", "启动服务器"}, {"端口", 8001}});
    EXPECT_EQ(window.boxes.size(), 1);
}

TEST_F(Relay, PortDefaultsTo8000)
{
    dialog(json{{"cmd", "启动服务器"}, {"回传URL", peer.url("/echo").toStdString()}});
    if (!window.boxes.isEmpty())
        GTEST_SKIP() << "port 8000 is taken on this machine";
    EXPECT_EQ(module.relayServer()->port(), 8000);
    dialog(json{{"cmd", "启动服务器"}, {"端口", "abc"}});
    EXPECT_EQ(module.relayServer()->port(), 8000);
}

TEST_F(Relay, BadInputGetsClearAnswersAndTheServerGoesOn)
{
    start(peer.url("/echo"));
    // A 10 MB form body.
    const QString big = QDir::temp().filePath("posshell_net_big_form");
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("body=");
        f.write(QByteArray(10 * 1024 * 1024, 'a'));
    }
    EXPECT_EQ(curl({at("/"), "--data-binary", "@" + big}).status, 413);
    EXPECT_EQ(
        curl({at("/"), "-H", "Transfer-Encoding: chunked", "--data-binary", "@" + big}).status,
        413);
    QFile::remove(big);
    // Huge headers.
    EXPECT_EQ(curl({at("/?body=abc"), "-H", "X-Big: " + QString(100 * 1024, 'h')}).status, 431);

    // A client that sends half a request and waits.
    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    ASSERT_TRUE(slow.waitForConnected(5000));
    slow.write("GET /?body=abc HTTP/1.1\r\nHost: x\r\nX-Slow: ");
    slow.flush();

    EXPECT_EQ(curl({at("/?body=after")}).body, "body=after&cmd_type=pay");
    EXPECT_TRUE(window.boxes.isEmpty());
}

TEST_F(Relay, ListensOnLoopbackUnlessWidened)
{
    start(peer.url("/echo"));
    // Every listening socket of this process on the relay's port is bound to 127.0.0.1.
    QFile tcp("/proc/net/tcp");
    ASSERT_TRUE(tcp.open(QIODevice::ReadOnly));
    const QByteArray local =
        QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    const QByteArray any =
        QByteArray("00000000:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    const QByteArray table = tcp.readAll();
    EXPECT_TRUE(table.contains(local));
    EXPECT_FALSE(table.contains(any));
}

} // namespace
