// The command server with curl as the other program: framing texts in cmd reach the same chunk
// buffer and dispatcher as the page's dialogs.
#include "net_fixture.h"

#include "bridge/protocol.h"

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

class CommandServer : public NetFixture {
protected:
    void SetUp() override
    {
        port = freePort();
        setSetting(net::setting::CommandServer, QStringLiteral("1"));
        setSetting(net::setting::CommandServerPort, QString::number(port));
        // A dialog command of the table that records what it was given.
        dialogs.bind(bridge::cmd::OpenDrawer, [this](const bridge::JsonCommand& c) {
            ran << QString::fromStdString(c.json().dump());
        });
        dialogs.setMessageBox([this](const QString& text) { boxes << text; });
        bind();
        ASSERT_TRUE(module.commandServer()->running());
    }
    CurlResult get(const QString& query)
    {
        return curl({QStringLiteral("http://127.0.0.1:%1/?%2").arg(port).arg(query)});
    }

    int port = 0;
    QStringList ran;
    QStringList boxes;
};

TEST_F(CommandServer, ChunksOverHttpRunTheGatheredCommand)
{
    for (const QString q : {"cmd=cmd_begin", "cmd=cmd_list%3D%7B%22cmd%22%3A",
                            "cmd=cmd_list%3D%22%E5%BC%80%E9%92%B1%E7%AE%B1%22%7D", "cmd=cmd_end"}) {
        CurlResult r = get(q);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, Fixed) << q.toStdString();
    }
    // The buffer read "cmd_body=" first: the page's framing holds the prefix.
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

TEST_F(CommandServer, AnAmpersandCutsGetButNotPost)
{
    const QString value = "cmd_body%3D%7B%22cmd%22%3A%22%E5%BC%80%E9%92%B1%E7%AE%B1%22%2C%22x%"
                          "22%3A%22a%26b%22%7D";
    EXPECT_EQ(get("cmd=" + value).body, Fixed);
    EXPECT_TRUE(ran.isEmpty());
    EXPECT_EQ(
        curl({QStringLiteral("http://127.0.0.1:%1/").arg(port), "--data", "cmd=" + value}).body,
        Fixed);
    EXPECT_EQ(ran, QStringList{R"({"cmd":"开钱箱","x":"a&b"})"});
}

TEST_F(CommandServer, RequestsWithoutUsableParametersAreRefused)
{
    const QByteArray refusal =
        QStringLiteral(
            "请求无效，所有的请求编码必须为UTF-8格式，url里的所有参数值请做urlencode编码！")
            .toUtf8();
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(port);
    EXPECT_EQ(curl({base}).body, refusal);
    EXPECT_EQ(curl({base + "?cmd=%D6%A7%B8%B6"}).body, refusal); // GBK
    EXPECT_EQ(curl({base + "?cmd=%E6%94"}).body, refusal);       // cut UTF-8
    EXPECT_EQ(curl({base, "-X", "PUT", "--data", "cmd=cmd_begin"}).body, refusal);
    EXPECT_EQ(curl({base, "--data", ""}).body, refusal);
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_TRUE(ran.isEmpty());
}

TEST_F(CommandServer, PlainTextsAndMissingCmdGoToTheBox)
{
    EXPECT_EQ(get("other=1").body, Fixed);
    EXPECT_EQ(get("cmd=%E4%BD%A0%E5%A5%BD").body, Fixed);
    EXPECT_EQ(boxes, (QStringList{"", "你好"}));
}

TEST_F(CommandServer, PageAndHttpChunksShareOneBuffer)
{
    dialogs.processCommandText("cmd_begin");
    get("cmd=cmd_list%3Dcmd_body%3D%7B%22cmd%22%3A");
    dialogs.processCommandText("cmd_list=\"开钱箱\"}");
    get("cmd=cmd_end");
    EXPECT_EQ(ran, QStringList{R"({"cmd":"开钱箱"})"});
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
                                  {QStringLiteral("-s"),
                                   QStringLiteral("http://127.0.0.1:%1/?cmd=%2")
                                       .arg(port)
                                       .arg(QString::fromLatin1(QUrl::toPercentEncoding(body)))});
            // One at a time, so that they queue in a known order.
            spinUntil(
                [&] { return page.commands().pending() == std::size_t(i + 1) || !ran.isEmpty(); },
                10000);
        }
        dialog(json{{"cmd", "启动服务器"}, {"端口", std::to_string(freePort())}});
        EXPECT_TRUE(ran.isEmpty());
    });
    QStringList replies;
    for (auto& c : clients) {
        spinUntil([&] { return c->state() == QProcess::NotRunning; });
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
        spinUntil([&] { return result.load() >= 0; }, 10000);
    });
    worker.join();
    EXPECT_EQ(result.load(), static_cast<int>(net::MainThreadHandoff::Result::TimedOut));
    QCoreApplication::sendPostedEvents(); // any hand-over still on its way
    EXPECT_FALSE(ran);

    std::thread second([&] {
        result = static_cast<int>(handoff.run([&] { ran = true; }, std::chrono::seconds(30)));
    });
    spinUntil([&] { return ran; }, 10000);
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
            {QStringLiteral("-s"), QStringLiteral("http://127.0.0.1:%1/?cmd=%2")
                                       .arg(port)
                                       .arg(QString::fromLatin1(QUrl::toPercentEncoding(
                                           QStringLiteral("cmd_body={\"cmd\":\"开钱箱\"}"))))});
        ASSERT_TRUE(spinUntil([&] { return page.commands().pending() == 1; }, 10000));
        module.shutdown();
    });
    spinUntil([&] { return client->state() == QProcess::NotRunning; });
    EXPECT_EQ(client->readAllStandardOutput(), net::notRunReply());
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
