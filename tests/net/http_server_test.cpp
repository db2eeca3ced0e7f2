// The asynchronous HTTP server against curl: replies given later from other threads, and
// responders that outlive the connection, the run and the server itself.
#include "net_fixture.h"

#include <QTcpSocket>

#include <mutex>
#include <thread>
#include <vector>

using namespace posshell;
using namespace posshell::test;

namespace {

// Keeps every responder it is handed, unanswered.
struct HeldRequests {
    std::mutex lock;
    std::vector<std::pair<QByteArray, net::HttpResponder>> held;

    size_t count()
    {
        std::lock_guard guard(lock);
        return held.size();
    }
};

TEST(AsyncHttpServer, RepliesComeFromAnyThreadAndRespondersOutliveTheServer)
{
    HeldRequests requests;
    auto server = std::make_unique<net::HttpServer>(
        [&](const net::HttpRequest& request, net::HttpResponder respond) {
            const net::Param* id = net::findParam(request.params, "id");
            if (id && id->second == "now") {
                respond({200, "text/plain", "now"});
                respond({200, "text/plain", "twice"}); // the first reply holds
                return;
            }
            std::lock_guard guard(requests.lock);
            requests.held.emplace_back(id ? id->second : QByteArray(), std::move(respond));
        });
    const int port = freePort();
    ASSERT_TRUE(server->start("127.0.0.1", port));
    const QString url = QStringLiteral("http://127.0.0.1:%1/?id=").arg(port);

    std::vector<std::unique_ptr<QProcess>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<QProcess>());
        clients.back()->start("curl", {"-s", url + QString::number(i)});
    }
    ASSERT_TRUE(waitUntil([&] { return requests.count() == 4; }));

    // Answered while the others wait; answered at once inside the handler.
    EXPECT_EQ(curl({url + "now"}).body, "now");
    net::HttpResponder first = requests.held[0].second;
    const size_t answered = requests.held[0].first.toUInt();
    std::thread([first] { first({200, "text/plain", "later"}); }).join();
    ASSERT_TRUE(waitUntil([&] { return clients[answered]->state() == QProcess::NotRunning; }));
    EXPECT_EQ(clients[answered]->readAllStandardOutput(), "later");

    // Stopping closes the waiting connections without a reply.
    server->stop();
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(clients.begin(), clients.end(),
                           [](const auto& p) { return p->state() == QProcess::NotRunning; });
    }));
    for (size_t i = 0; i < clients.size(); ++i) {
        if (i == answered)
            continue;
        EXPECT_NE(clients[i]->exitCode(), 0);
        EXPECT_EQ(clients[i]->readAllStandardOutput(), "");
    }

    // Late replies go nowhere: after the stop, after a new start, after the server is gone.
    requests.held[1].second({200, "text/plain", "late"});
    ASSERT_TRUE(server->start("127.0.0.1", port));
    requests.held[2].second({200, "text/plain", "late"});
    EXPECT_EQ(curl({url + "now"}).body, "now");
    server.reset();
    requests.held[3].second({200, "text/plain", "late"});
    first({200, "text/plain", "again"});
}

// A client that trickles its request head, one byte of a header every 50 ms: never idle long
// enough for the idle timeout, and never near the header memory limit. The connection is closed
// at the request deadline, in both serving modes, and a request sent meanwhile is served.
TEST(HttpServerLimits, ARequestHeadTrickledPastTheDeadlineIsCut)
{
    for (const bool asynchronous : {false, true}) {
        auto reply = [](const net::HttpRequest&) {
            return net::HttpReply{200, "text/plain", "ok"};
        };
        std::unique_ptr<net::HttpServer> server =
            asynchronous ? std::make_unique<net::HttpServer>(
                               [&](const net::HttpRequest& r, net::HttpResponder respond) {
                                   respond(reply(r));
                               })
                         : std::make_unique<net::HttpServer>(net::HttpHandler(reply));
        server->setRequestDeadline(std::chrono::milliseconds(2500));
        const int port = freePort();
        ASSERT_TRUE(server->start("127.0.0.1", port));

        QTcpSocket slow;
        slow.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
        ASSERT_TRUE(slow.waitForConnected(5000));
        slow.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
        // The wait is bounded: 600 bytes are half a minute, twice the idle timeout.
        int sent = 0;
        while (slow.state() == QAbstractSocket::ConnectedState && sent < 600) {
            slow.write("x");
            slow.flush();
            if (++sent == 5) {
                EXPECT_EQ(curl({QStringLiteral("http://127.0.0.1:%1/").arg(port)}).body, "ok");
            }
            slow.waitForDisconnected(50);
        }
        EXPECT_EQ(slow.state(), QAbstractSocket::UnconnectedState) << asynchronous;
        EXPECT_EQ(server->lateRequests(), 1u) << asynchronous;
    }
}

} // namespace
