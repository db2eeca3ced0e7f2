// The asynchronous HTTP server against curl: replies given later from other threads, and
// responders that outlive the connection, the run and the server itself.
#include "net_fixture.h"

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
    ASSERT_TRUE(spinUntil([&] { return requests.count() == 4; }));

    // Answered while the others wait; answered at once inside the handler.
    EXPECT_EQ(curl({url + "now"}).body, "now");
    net::HttpResponder first = requests.held[0].second;
    const size_t answered = requests.held[0].first.toUInt();
    std::thread([first] { first({200, "text/plain", "later"}); }).join();
    ASSERT_TRUE(spinUntil([&] { return clients[answered]->state() == QProcess::NotRunning; }));
    EXPECT_EQ(clients[answered]->readAllStandardOutput(), "later");

    // Stopping closes the waiting connections without a reply.
    server->stop();
    ASSERT_TRUE(spinUntil([&] {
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

} // namespace
