// The command server with curl as the other program: framing texts in cmd reach the same chunk
// buffer and dispatcher as the page's dialogs; the requests a web page could send are refused.
#include "net_fixture.h"

#include "bridge/protocol.h"

#include <QRegularExpression>
#include <QUrl>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace posshell;
using namespace posshell::test;
using json = nlohmann::ordered_json;

namespace {

const QByteArray Fixed = R"(returnjson({ "code": "1","msg": "ok" }))";
const QString Key = QStringLiteral("5e1f0c2a9b7d4e3f8a6b1c0d2e4f6a8b");
const QString KeyHeader = QStringLiteral("X-Command-Server-Key: ") + Key;
// cmd_body={"cmd":"开钱箱"}, percent-encoded
const QString OpenDrawer =
    QStringLiteral("cmd_body%3D%7B%22cmd%22%3A%22%E5%BC%80%E9%92%B1%E7%AE%B1%22%7D");

QByteArray notTaken(const char* why)
{
    return QByteArray(R"(returnjson({ "code": "-1","msg": ")") + why + R"(" }))";
}

class CommandServer : public NetFixture {
protected:
    void SetUp() override
    {
        port = freePort();
        setSetting(net::setting::CommandServer, QStringLiteral("1"));
        setSetting(net::setting::CommandServerPort, QString::number(port));
        setSetting(net::setting::CommandServerKey, Key);
        // A dialog command of the table that records what it was given.
        dialogs.bind(bridge::cmd::OpenDrawer, [this](const bridge::JsonCommand& c) {
            ran << QString::fromStdString(c.json().dump());
        });
        dialogs.setMessageBox([this](const QString& text) { boxes << text; });
        bind();
        ASSERT_TRUE(module.commandServer()->running());
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port); }
    CurlResult get(const QString& query) { return curl({base() + "?" + query, "-H", KeyHeader}); }
    CurlResult post(const QString& pathAndQuery, const QString& body)
    {
        return curl({base() + pathAndQuery, "-H", KeyHeader, "--data", body});
    }

    int port = 0;
    QStringList ran;
    QStringList boxes;
};

TEST_F(CommandServer, ChunksOverHttpRunTheGatheredCommand)
{
    for (const QString q : {"cmd=cmd_begin", "cmd=cmd_list%3D%7B%22cmd%22%3A",
                            "cmd=cmd_list%3D%22%E5%BC%80%E9%92%B1%E7%AE%B1%22%7D"}) {
        CurlResult r = get(q);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, Fixed) << q.toStdString();
    }
    // The buffer read "cmd_body=" first: the page's framing holds the prefix.
    EXPECT_EQ(get("cmd=cmd_end").body, notTaken("not a command"));
    EXPECT_TRUE(ran.isEmpty());
    get("cmd=cmd_begin");
    get("cmd=cmd_list%3Dcmd_body%3D%7B%22cmd%22%3A%22%E5%BC%80%E9%92%B1%E7%AE%B1%22%7D");
    get("cmd=cmd_end");
    EXPECT_EQ(ran, QStringList{R"({"cmd":"开钱箱"})"});
}

TEST_F(CommandServer, OneBodyRunsAtOnceAndCmdIsMatchedInAnyCase)
{
    EXPECT_EQ(get("CMD=cmd_body%3D%7B%22cmd%22%3A%22%E5%BC%80%E9%92%B1%E7%AE%B1%22%7D").body,
              Fixed);
    EXPECT_EQ(ran.size(), 1);
}

TEST_F(CommandServer, AnAmpersandInsideAValueStaysInGetAndPost)
{
    const QString value = "cmd_body%3D%7B%22cmd%22%3A%22%E5%BC%80%E9%92%B1%E7%AE%B1%22%2C%22x%"
                          "22%3A%22a%26b%22%7D";
    EXPECT_EQ(get("cmd=" + value).body, Fixed);
    EXPECT_EQ(post("", "cmd=" + value).body, Fixed);
    EXPECT_EQ(ran, (QStringList{R"({"cmd":"开钱箱","x":"a&b"})", R"({"cmd":"开钱箱","x":"a&b"})"}));
}

TEST_F(CommandServer, ALineBreakEndsAGetLine)
{
    get("cmd=cmd_begin%0D");
    get("cmd=cmd_list%3D" + OpenDrawer + "%0A&x=1");
    EXPECT_EQ(get("cmd=cmd_end%0A").body, Fixed);
    EXPECT_EQ(ran, QStringList{R"({"cmd":"开钱箱"})"});
}

TEST_F(CommandServer, ATextThatRanNothingIsNotAnsweredOk)
{
    // Cut JSON, JSON that is not an object: nothing ran, and the reply says so.
    EXPECT_EQ(get("cmd=cmd_body%3D%7B%22cmd%22%3A%22%E5%BC%80").body,
              notTaken("not a JSON object, not run"));
    EXPECT_EQ(get("cmd=cmd_body%3D%5B1%5D").body, notTaken("not a JSON object, not run"));
    EXPECT_TRUE(ran.isEmpty());
}

TEST_F(CommandServer, PostCountsOnlyItsFormFields)
{
    // The query's cmd is not the one that runs; a body that is no form gives no fields.
    EXPECT_EQ(post("?cmd=cmd_begin", "cmd=" + OpenDrawer).body, Fixed);
    EXPECT_EQ(ran.size(), 1);
    const QByteArray refusal =
        QStringLiteral(
            "请求无效，所有的请求编码必须为UTF-8格式，url里的所有参数值请做urlencode编码！")
            .toUtf8();
    EXPECT_EQ(curl({base() + "?cmd=" + OpenDrawer, "-H", KeyHeader, "-H",
                    "Content-Type: text/plain", "--data", "x"})
                  .body,
              refusal);
    EXPECT_EQ(ran.size(), 1);
}

TEST_F(CommandServer, RequestsAForeignPageCanSendAreRefused)
{
    const QString run = base() + "?cmd=" + OpenDrawer;
    const QString url = base();
    const QString field = "command_server_key=" + Key + "&cmd=" + OpenDrawer;
    // What a page elsewhere on the till can make the browser send, with and without the key.
    const struct {
        const char* what;
        QStringList args;
    } cases[] = {
        {"<img> GET",
         {run, "-H", "Sec-Fetch-Site: cross-site", "-H", "Sec-Fetch-Mode: no-cors", "-H",
          "Sec-Fetch-Dest: image", "-H", "Referer: http://attacker.example/"}},
        {"<img> GET knowing the key",
         {run + "&command_server_key=" + Key, "-H", "Sec-Fetch-Site: cross-site"}},
        {"no-cors form POST",
         {url, "-H", "Origin: http://attacker.example", "-H", "Sec-Fetch-Site: cross-site",
          "--data", "cmd=" + OpenDrawer}},
        {"no-cors form POST knowing the key",
         {url, "-H", "Origin: http://attacker.example", "--data", field}},
        {"fetch from a sandboxed frame", {run, "-H", KeyHeader, "-H", "Origin: null"}},
        {"DNS rebinding", {run, "-H", KeyHeader, "-H", "Host: attacker.example"}},
        {"DNS rebinding with port",
         {run, "-H", KeyHeader, "-H", QStringLiteral("Host: attacker.example:%1").arg(port)}},
        {"no key", {run}},
        {"wrong key", {run, "-H", "X-Command-Server-Key: 5e1f0c2a9b7d4e3f8a6b1c0d2e4f6a8c"}},
        {"wrong key field", {url, "--data", "command_server_key=x&cmd=" + OpenDrawer}},
    };
    for (const auto& c : cases) {
        CurlResult r = curl(c.args);
        EXPECT_EQ(r.status, 403) << c.what;
        EXPECT_NE(r.body, Fixed) << c.what;
    }
    EXPECT_TRUE(ran.isEmpty());
    EXPECT_TRUE(boxes.isEmpty());

    // A local program: the key as a header or a field; a browser's address bar (none).
    EXPECT_EQ(curl({run, "-H", KeyHeader}).body, Fixed);
    EXPECT_EQ(curl({url, "--data", field}).body, Fixed);
    EXPECT_EQ(curl({run + "&command_server_key=" + Key, "-H", "Sec-Fetch-Site: none"}).body, Fixed);
    EXPECT_EQ(
        curl({run, "-H", KeyHeader, "-H", QStringLiteral("Host: localhost:%1").arg(port)}).body,
        Fixed);
    EXPECT_EQ(ran.size(), 4);
}

// chunk_buffer_limit of 100 bytes.
class CommandServerSmallChunks : public CommandServer {
protected:
    void SetUp() override
    {
        setSetting(net::setting::ChunkBufferLimit, QStringLiteral("100"));
        CommandServer::SetUp();
    }
};

TEST_F(CommandServerSmallChunks, ChunksPastTheLimitDropTheCommandWhole)
{
    QString chunk = "cmd_list%3Dcmd_body%3D%7B%22cmd%22%3A%22%E5%BC%80%E9%92%B1%E7%AE%B1%22%2C%22x%"
                    "22%3A%22" +
                    QString(60, 'a');
    get("cmd=cmd_begin");
    EXPECT_EQ(get("cmd=" + chunk).body, Fixed);
    CurlResult over = get("cmd=cmd_list%3D" + QString(60, 'b'));
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.body, notTaken("chunk buffer full, command dropped"));
    EXPECT_LE(dialogs.chunkBuffer().toUtf8().size(), 100);
    // Later chunks and the end of that command are refused too: it never runs cut short.
    EXPECT_EQ(get("cmd=cmd_list%3D%22%7D").status, 413);
    EXPECT_EQ(get("cmd=cmd_end").status, 413);
    EXPECT_TRUE(ran.isEmpty());
    // The next command starts afresh.
    get("cmd=cmd_begin");
    get("cmd=cmd_list%3D" + OpenDrawer);
    EXPECT_EQ(get("cmd=cmd_end").body, Fixed);
    EXPECT_EQ(ran, QStringList{R"({"cmd":"开钱箱"})"});
}

TEST_F(CommandServer, RequestsWithoutUsableParametersAreRefused)
{
    const QByteArray refusal =
        QStringLiteral(
            "请求无效，所有的请求编码必须为UTF-8格式，url里的所有参数值请做urlencode编码！")
            .toUtf8();
    const QString url = base();
    const QString k = KeyHeader;
    EXPECT_EQ(curl({url, "-H", k}).body, refusal);
    EXPECT_EQ(curl({url + "?cmd=%D6%A7%B8%B6", "-H", k}).body, refusal); // GBK
    EXPECT_EQ(curl({url + "?cmd=%E6%94", "-H", k}).body, refusal);       // cut UTF-8
    EXPECT_EQ(curl({url, "-H", k, "-X", "PUT", "--data", "cmd=cmd_begin"}).body, refusal);
    EXPECT_EQ(curl({url, "-H", k, "--data", ""}).body, refusal);
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_TRUE(ran.isEmpty());
}

TEST_F(CommandServer, PlainTextsAndMissingCmdOpenNoBoxAndAreRefused)
{
    for (const QString q : {"other=1", "cmd=%E4%BD%A0%E5%A5%BD", "cmd=cmd_end"}) {
        CurlResult r = get(q);
        EXPECT_EQ(r.status, 200) << q.toStdString();
        EXPECT_EQ(r.body, notTaken("not a command")) << q.toStdString();
    }
    EXPECT_TRUE(boxes.isEmpty());
    // The page's own plain texts still show the box.
    dialogs.processCommandText("你好");
    EXPECT_EQ(boxes, QStringList{"你好"});
}

TEST_F(CommandServer, PageAndHttpChunksShareOneBuffer)
{
    dialogs.processCommandText("cmd_begin");
    get("cmd=cmd_list%3Dcmd_body%3D%7B%22cmd%22%3A");
    dialogs.processCommandText("cmd_list=\"开钱箱\"}");
    get("cmd=cmd_end");
    EXPECT_EQ(ran, QStringList{R"({"cmd":"开钱箱"})"});
}

TEST(CommandServerSetting, AnEmptyKeyIsReplacedByARandomOneBeforeListening)
{
    TestEnvironment env;
    RecordingPage page;
    bridge::ConsoleChannel console{page};
    bridge::DialogChannel dialogs{page};
    RecordingWindow window;
    net::Module module{window};
    const int port = freePort();
    env.posIni.writeString(platform::SettingsSection, net::setting::CommandServer, "1");
    env.posIni.writeString(platform::SettingsSection, net::setting::CommandServerPort,
                           QString::number(port));
    env.posIni.writeString(platform::SettingsSection, net::setting::CommandServerKey, "");
    env.bind(module, console, dialogs, page);
    ASSERT_TRUE(module.commandServer()->running());
    const QString key =
        env.posIni.readString(platform::SettingsSection, net::setting::CommandServerKey);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(key).hasMatch()) << key.toStdString();
    const QString url = QStringLiteral("http://127.0.0.1:%1/?cmd=cmd_begin").arg(port);
    EXPECT_EQ(curl({url}).status, 403);
    EXPECT_EQ(curl({url, "-H", "X-Command-Server-Key: " + key}).body, Fixed);
    module.shutdown();
}

// Requests that arrive while a page command runs wait for it; restarting the relay meanwhile
// (that command is "启动服务器", say after its box) drops none of them: each runs afterwards and
// is answered with the fixed text.
TEST_F(CommandServer, ARelayRestartKeepsTheQueuedCommands)
{
    constexpr int Requests = 3;
    std::vector<std::unique_ptr<QProcess>> clients;
    page.commands().post([&] {
        for (int i = 0; i < Requests; ++i) {
            clients.push_back(std::make_unique<QProcess>());
            const QString body =
                QStringLiteral("cmd_body={\"cmd\":\"开钱箱\",\"n\":\"%1\"}").arg(i);
            clients.back()->start(QStringLiteral("curl"),
                                  {QStringLiteral("-s"), QStringLiteral("-H"), KeyHeader,
                                   QStringLiteral("http://127.0.0.1:%1/?cmd=%2")
                                       .arg(port)
                                       .arg(QString::fromLatin1(QUrl::toPercentEncoding(body)))});
            // One at a time, so that they queue in a known order.
            waitUntil(
                [&] { return page.commands().pending() == std::size_t(i + 1) || !ran.isEmpty(); },
                10000);
        }
        dialog(json{{"cmd", "启动服务器"}, {"端口", std::to_string(freePort())}});
        EXPECT_TRUE(ran.isEmpty());
    });
    QStringList replies;
    for (auto& c : clients) {
        waitUntil([&] { return c->state() == QProcess::NotRunning; });
        replies << QString::fromUtf8(c->readAllStandardOutput());
    }
    EXPECT_EQ(replies, QStringList(Requests, QString::fromUtf8(Fixed)));
    EXPECT_EQ(ran, (QStringList{R"({"cmd":"开钱箱","n":"0"})", R"({"cmd":"开钱箱","n":"1"})",
                                R"({"cmd":"开钱箱","n":"2"})"}));
}

// Work that cannot start within its bound (a page command holds the queue) is withdrawn and never
// runs, so its waiter can answer that it did not run; work that started is waited for.
TEST(Handoff, WorkNotStartedWithinItsBoundNeverRuns)
{
    RecordingPage page;
    net::MainThreadHandoff handoff(page.commands());
    std::atomic<int> result{-1};
    bool ran = false;
    std::thread worker;
    page.commands().post([&] {
        worker = std::thread([&] {
            result =
                static_cast<int>(handoff.run([&] { ran = true; }, std::chrono::milliseconds(50)));
        });
        waitUntil([&] { return result.load() >= 0; }, 10000);
    });
    worker.join();
    EXPECT_EQ(result.load(), static_cast<int>(net::MainThreadHandoff::Result::TimedOut));
    QCoreApplication::sendPostedEvents(); // any hand-over still on its way
    EXPECT_FALSE(ran);

    std::thread second([&] {
        result = static_cast<int>(handoff.run([&] { ran = true; }, std::chrono::seconds(30)));
    });
    waitUntil([&] { return ran; }, 10000);
    second.join();
    EXPECT_EQ(result.load(), static_cast<int>(net::MainThreadHandoff::Result::Done));
}

// A request waiting behind a page command when the shell ends is answered with the failure reply
// and its command never runs.
TEST_F(CommandServer, ARequestQueuedAtShutdownIsToldItDidNotRun)
{
    std::unique_ptr<QProcess> client;
    page.commands().post([&] {
        client = std::make_unique<QProcess>();
        client->start(
            QStringLiteral("curl"),
            {QStringLiteral("-s"), QStringLiteral("-H"), KeyHeader,
             QStringLiteral("http://127.0.0.1:%1/?cmd=%2")
                                       .arg(port)
                                       .arg(QString::fromLatin1(QUrl::toPercentEncoding(
                                           QStringLiteral("cmd_body={\"cmd\":\"开钱箱\"}"))))});
        ASSERT_TRUE(waitUntil([&] { return page.commands().pending() == 1; }, 10000));
        module.shutdown();
    });
    waitUntil([&] { return client->state() == QProcess::NotRunning; });
    EXPECT_EQ(client->readAllStandardOutput(), net::notTakenReply("timed out, not run"));
    EXPECT_TRUE(ran.isEmpty());
}

TEST(CommandServerSetting, OffByDefault)
{
    TestEnvironment env;
    RecordingPage page;
    bridge::ConsoleChannel console{page};
    bridge::DialogChannel dialogs{page};
    RecordingWindow window;
    net::Module module{window};
    env.bind(module, console, dialogs, page);
    EXPECT_FALSE(module.commandServer()->running());
    EXPECT_FALSE(module.relayServer()->running());
    module.shutdown();
}

} // namespace

namespace {

// Waits for done() on this thread without serving its events (so nothing handed over to the
// main thread runs meanwhile).
template <class F> bool waitWithoutServing(F done)
{
    QDeadlineTimer deadline(60000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::yield();
    }
    return true;
}

// The handler over the real hand-off to this (main) thread, waiting waitMs; every text it runs
// is recorded.
struct HandedOver {
    explicit HandedOver(int waitMs, int waiting = 32)
        : waitMs(waitMs), handoff(queue),
          handler(
              "k",
              [this](std::function<void()> fn, std::chrono::milliseconds) {
                  handoff.run(std::move(fn), std::chrono::milliseconds(this->waitMs.load()));
              },
              [this](const QString& text) {
                  ran << text;
                  return net::CommandRequestHandler::Outcome::Cleared;
              },
              {std::chrono::milliseconds(waitMs), waiting})
    {}
    net::HttpReply handle(const QString& cmd)
    {
        return handler.handle(
            {"GET", "/", {{"cmd", cmd.toUtf8()}}, {{"X-Command-Server-Key", "k"}}});
    }

    std::atomic<int> waitMs;
    bridge::EventQueue queue; // the command queue of this (main) thread
    net::MainThreadHandoff handoff;
    QStringList ran;
    net::CommandRequestHandler handler;
};

TEST(CommandServerQueue, ATextThatTimedOutIsDroppedNotRunLater)
{
    HandedOver server(50);
    // The main thread is busy (it serves no events) while the request waits.
    net::HttpReply late;
    std::thread([&] { late = server.handle("late"); }).join();
    EXPECT_EQ(late.status, 503);
    EXPECT_EQ(late.body, notTaken("timed out, not run"));

    // The main thread takes work again: the next text runs, the dropped one never does.
    net::HttpReply next;
    std::atomic<bool> done = false;
    server.waitMs = 60000;
    std::thread worker([&] {
        next = server.handle("next");
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(next.body, Fixed);
    EXPECT_EQ(server.ran, QStringList{"next"});
}

TEST(CommandServerQueue, RequestsPastTheBoundAreTurnedAwayAtOnce)
{
    HandedOver server(60000, 2);
    std::vector<std::thread> waiting;
    std::atomic<int> answered = 0;
    for (int i = 0; i < 2; ++i)
        waiting.emplace_back([&, i] {
            server.handle(QString::number(i));
            ++answered;
        });
    // Both wait for the main thread, which serves nothing yet.
    ASSERT_TRUE(waitWithoutServing([&] { return server.handler.waiting() == 2; }));
    const net::HttpReply busy = server.handle("third");
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.body, notTaken("busy"));
    ASSERT_TRUE(waitUntil([&] { return answered == 2; }));
    for (auto& t : waiting)
        t.join();
    EXPECT_EQ(server.ran.size(), 2);
    EXPECT_FALSE(server.ran.contains("third"));
}

} // namespace
