// The shell's HTTP client against a loopback server: limits, cancels, redirects, digests, the
// tills' face (user agent, Accept, GBK addresses).
#include "platform/http_async.h"
#include "platform/http_client.h"

#include "http_peer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

using namespace posshell;
namespace http = posshell::platform::http;

namespace {

// Returns a marker rather than an empty array when the file can't be opened, so a missing file
// never passes as an empty download.
QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Opening write-only replaces what the file held before.
void putFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A request with only its address set; callers change the other fields afterwards.
http::Request get(const QByteArray& url)
{
    http::Request r;
    r.url = url;
    return r;
}

// Downloads url over an old file; the file's content afterwards and the reply.
struct Outcome {
    http::Reply reply;
    QByteArray file;
};
// Each call gets its own folder, holding a file that says "old". The file is read back before the
// function returns, because the folder is deleted when dir goes out of scope.
Outcome downloadOverOld(const http::Request& request, const QString& md5 = {})
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.rmf");
    putFile(path, "old");
    http::Handle handle;
    Outcome o;
    o.reply = http::downloadToFile(handle, request, {path, false, md5});
    o.file = bytesOf(path);
    return o;
}

} // namespace

TEST(HttpClient, FailedDownloadsKeepTheOldFile)
{
    test::HttpPeer peer;
    struct Case {
        const char* what;
        QByteArray path;
        qint64 maxBody;
        bool ok;
    };
    // The cases where maxBody is 0 are those where the cap isn't being tested. "at the cap"
    // succeeding shows that a body exactly maxBody long is allowed.
    const Case cases[] = {
        {"whole body", "/body/100", 0, true},
        {"redirect is a failure, not followed", "/302", 0, false},
        {"over the cap, announced", "/body/4096", 1024, false},
        {"over the cap, not announced", "/bare/4096", 1024, false},
        {"at the cap", "/bare/1024", 1024, true},
        {"not found", "/none", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        http::Request r = get(peer.url(c.path));
        r.limits.maxBody = c.maxBody;
        const Outcome o = downloadOverOld(r);
        EXPECT_EQ(o.reply.ok, c.ok) << o.reply.error.toStdString();
        if (c.ok)
            EXPECT_EQ(o.file.size(), c.path.mid(6).toLongLong());
        else
            EXPECT_EQ(o.file, "old");
    }
    // The redirect was not followed: nothing asked for /body/10.
    for (const QByteArray& head : peer.requests())
        EXPECT_FALSE(head.startsWith("GET /body/10 "));
}

TEST(HttpClient, TheDigestIsCheckedBeforeTheOldFileIsReplaced)
{
    test::HttpPeer peer;
    peer.put("/t.rmf", "template");
    // QCryptographicHash gives lowercase hex. The wrong digest passed next is written in
    // uppercase.
    const QByteArray md5 = QCryptographicHash::hash("template", QCryptographicHash::Md5).toHex();
    const Outcome wrong = downloadOverOld(get(peer.url("/t.rmf")),
                                          QStringLiteral("0123456789ABCDEF0123456789ABCDEF"));
    EXPECT_FALSE(wrong.reply.ok);
    EXPECT_EQ(wrong.file, "old");
    // Any case of the right digest will do.
    for (const QByteArray& d : {md5, md5.toUpper()}) {
        const Outcome right = downloadOverOld(get(peer.url("/t.rmf")), QString::fromLatin1(d));
        EXPECT_TRUE(right.reply.ok) << right.reply.error.toStdString();
        EXPECT_EQ(right.file, "template");
    }
}

TEST(HttpClient, ADripEndsAtTheTotalLimit)
{
    test::HttpPeer peer;
    http::Request r = get(peer.url("/drip"));
    // Only the one-second total limit can end this transfer. cancelled stays false, which tells a
    // timeout apart from a cancel.
    r.limits.stallSeconds = 30; // a drip never stalls
    r.limits.totalSeconds = 1;
    const Outcome o = downloadOverOld(r);
    EXPECT_FALSE(o.reply.ok);
    EXPECT_FALSE(o.reply.cancelled);
    EXPECT_EQ(o.file, "old");
}

TEST(HttpClient, ACancelEndsATransferInFlight)
{
    test::HttpPeer peer;
    // By the transfer's own flag, set once bytes arrive.
    std::atomic<bool> cancel{false};
    http::Handle handle;
    http::Events events;
    events.cancel = &cancel;
    events.progress = [&](qint64) { cancel = true; };
    http::Reply reply = http::perform(handle, get(peer.url("/drip")), events);
    EXPECT_TRUE(reply.cancelled);
    EXPECT_FALSE(reply.ok);

    // By cancelAll from another thread (the shell quitting), for a blocking transfer.
    std::mutex lock;
    std::condition_variable arrived;
    bool started = false;
    std::thread worker([&] {
        http::Handle h;
        http::Events e;
        e.progress = [&](qint64) {
            std::lock_guard g(lock);
            started = true;
            arrived.notify_all();
        };
        reply = http::perform(h, get(peer.url("/drip")), e);
    });
    {
        std::unique_lock g(lock);
        arrived.wait(g, [&] { return started; });
    }
    // cancelAll also stays in force afterwards: the next fetch is cancelled at once, until
    // allowTransfers is called.
    http::cancelAll();
    worker.join();
    EXPECT_TRUE(reply.cancelled);
    // Later transfers fail at once until allowed again.
    EXPECT_TRUE(http::fetch(get(peer.url("/body/1"))).cancelled);
    http::allowTransfers();
    EXPECT_TRUE(http::fetch(get(peer.url("/body/1"))).ok);
}

TEST(HttpClient, AsyncRequestsInFlightEndWhenTheClientGoesOrAllAreCancelled)
{
    test::HttpPeer peer;
    // The same in-flight request is ended once by destroying the client and once by cancelAll.
    for (const bool byCancelAll : {false, true}) {
        SCOPED_TRACE(byCancelAll ? "cancelAll" : "destroyed");
        std::mutex lock;
        std::condition_variable ended;
        std::optional<http::Reply> got;
        auto client = std::make_unique<http::AsyncClient>();
        client->submit(get(peer.url("/drip")), nullptr, [&](http::Reply r) {
            std::lock_guard g(lock);
            got = std::move(r);
            ended.notify_all();
        });
        // The peer's count of bytes sent has grown, so the request is in flight before it is
        // ended.
        const qint64 before = peer.bytesSent();
        while (peer.bytesSent() == before) // the request is in flight
            std::this_thread::sleep_for(
                std::chrono::milliseconds(5)); // a poll, not a wait for time
        if (byCancelAll)
            http::cancelAll();
        else
            client.reset();
        {
            std::unique_lock g(lock);
            ended.wait(g, [&] { return got.has_value(); });
        }
        EXPECT_FALSE(got->ok);
        // In the cancelAll round, this destroys the client still alive; in the other round it does
        // nothing. allowTransfers undoes cancelAll for the next round and for later tests.
        client.reset();
        http::allowTransfers();
    }
}

TEST(HttpClient, AHandleUsedForEveryRequestKeepsNoMemoryPerRequest)
{
    // The relay's worker prepares its kept handles for every forward, all day long.
    http::Handle handle;
    // The request is only prepared and never sent, so no server is needed.
    http::Request post;
    post.url = "http://127.0.0.1:9/api";
    post.post = true;
    post.body = "body=abc&cmd_type=pay";
    // The first 100 calls let one-time allocations happen before the baseline is taken.
    for (int i = 0; i < 100; ++i)
        handle.prepare(post);
    // glibc's mallinfo2().uordblks is the number of heap bytes in use.
    const auto inUse = [] { return static_cast<long long>(mallinfo2().uordblks); };
    const long long before = inUse();
    constexpr int Requests = 20000;
    for (int i = 0; i < Requests; ++i)
        handle.prepare(post);
    // Allocator slack only; a single small block kept per request would be 20000 x 32 bytes.
    EXPECT_LT(inUse() - before, 64 * 1024);
}

// Waits for fn() on the calling thread, up to a minute; false when it never came.
template <class F> bool waitFor(F fn)
{
    // Measured on the steady clock, so changes to the system time don't move the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!fn()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // a poll, not a wait for time
    }
    return true;
}

TEST(HttpClient, AsyncRequestsAreServedAfterTheWorkerLetGoOfItsConnections)
{
    test::HttpPeer peer;
    peer.put("/x", "x");
    http::Request post = get(peer.url("/x"));
    post.post = true;
    http::AsyncClient client;
    std::atomic<int> answered{0};
    auto send = [&] {
        client.submit(post, nullptr, [&](http::Reply r) {
            EXPECT_EQ(r.body, "x");
            ++answered;
        });
    };
    // The first request must be answered, and releases() must reach 1, before the second request
    // is sent. That second request must then be answered too.
    send();
    ASSERT_TRUE(waitFor([&] { return answered == 1; }));
    ASSERT_TRUE(waitFor([&] { return client.releases() == 1; }));
    send();
    ASSERT_TRUE(waitFor([&] { return answered == 2; }));
}

TEST(HttpClient, EveryRequestCarriesTheTillsUserAgentAndAccept)
{
    test::HttpPeer peer;
    peer.put("/x", "x");
    // One synchronous fetch and one async POST. The peer must have recorded exactly these two
    // requests, and each must carry both headers.
    http::fetch(get(peer.url("/x")));
    http::Request post = get(peer.url("/x"));
    post.post = true;
    post.body = "a=1";
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    http::AsyncClient client;
    client.submit(post, nullptr, [&](http::Reply) {
        std::lock_guard g(lock);
        done = true;
        ended.notify_all();
    });
    {
        std::unique_lock g(lock);
        ended.wait(g, [&] { return done; });
    }
    const auto heads = peer.requests();
    ASSERT_EQ(heads.size(), 2u);
    for (const QByteArray& head : heads) {
        EXPECT_TRUE(head.contains("\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"))
            << head.toStdString();
        EXPECT_TRUE(head.contains("\r\nAccept: text/html, */*\r\n")) << head.toStdString();
    }
}

TEST(HttpClient, AddressesGoInGbkPercentEncoded)
{
    struct Case {
        QString address;
        QByteArray sent;
    };
    // An address that is already percent-encoded is kept as written. A character GBK can't encode
    // becomes an escaped '?'.
    const Case cases[] = {
        {QStringLiteral("http://h/模板/中 a.rmf?n=中"),
         "http://h/%C4%A3%B0%E5/%D6%D0%20a.rmf?n=%D6%D0"},
        {QStringLiteral("http://h/a%20b?x=1&y=2"), "http://h/a%20b?x=1&y=2"}, // kept as written
        {QStringLiteral("http://h/\U0001F600?a"), "http://h/%3F?a"}, // not in GBK: an escaped '?'
    };
    for (const Case& c : cases)
        EXPECT_EQ(http::ansiAddress(c.address), c.sent) << c.address.toStdString();

    test::HttpPeer peer;
    // The address is built on the peer's own URL, so the request line it receives must begin with
    // the encoded path and query.
    http::fetch(get(
        http::ansiAddress(QString::fromLatin1(peer.url("")) + QStringLiteral("/中.rmf?u=模板"))));
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_TRUE(peer.requests()[0].startsWith("GET /%D6%D0.rmf?u=%C4%A3%B0%E5 HTTP/1.1\r\n"))
        << peer.requests()[0].toStdString();
}
