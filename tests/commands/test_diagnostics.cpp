// The guarded DevTools switch against a token server on loopback.

#include "commands/diagnostics.h"
#include "shell_fixture.h"

#include <QAction>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

using namespace posshell;
using test::Shell;

namespace {

// A one-reply-per-connection HTTP server on a free loopback port; records request targets.
class TokenServer {
public:
    // Port 0 in the zero-initialised address lets the kernel pick a free loopback port, which
    // getsockname then reads back.
    explicit TokenServer(std::string body) : body_(std::move(body))
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 8);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // The thread is started last, so every field it reads is already set.
        thread_ = std::thread([this] { serve(); });
    }
    // shutdown makes the blocked accept fail, serve returns, and join can finish.
    ~TokenServer()
    {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    std::vector<std::string> targets()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return targets_;
    }
    std::string lastRequest()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_;
    }

private:
    void serve()
    {
        for (;;) {
            // A negative result comes only once the socket has been shut down, and it ends the
            // loop.
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            std::string req;
            char buf[1024];
            // Reads until the blank line that ends the headers, or until the peer closes or fails.
            while (req.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                req.append(buf, static_cast<size_t>(n));
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // The request target lies between the first two spaces of the request line, e.g.
                // "GET /path HTTP/1.1" gives "/path".
                const auto sp1 = req.find(' ');
                const auto sp2 = req.find(' ', sp1 + 1);
                if (sp1 != std::string::npos && sp2 != std::string::npos)
                    targets_.push_back(req.substr(sp1 + 1, sp2 - sp1 - 1));
                last_ = req;
            }
            // Connection: close together with the close below means one reply per connection;
            // MSG_NOSIGNAL keeps a vanished client from raising SIGPIPE.
            const std::string reply =
                "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
                "Content-Length: " +
                std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
            ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }

    std::string body_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> targets_;
    std::string last_;
};

struct TokenCase {
    const char* name;
    std::string reply;
    bool opens;
};

class TokenReply : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenReply, OnlyCodeOneOpensDevTools)
{
    TokenServer server(GetParam().reply);
    Shell s(server.address());
    // The answer the window returns when asked for the token.
    s.win->answer = QStringLiteral("secret");
    QAction* action = s.win->findChild<QAction*>(QStringLiteral("consoleAction"));
    ASSERT_NE(action, nullptr);
    action->trigger();
    // The title and prompt are recorded as "title|prompt", and the prompt's trailing spaces must
    // match exactly.
    EXPECT_EQ(s.win->asked, QStringList{QStringLiteral("程序调试|请输入Token         ")});
    // Exactly one request is made, with the token as a query parameter.
    EXPECT_EQ(server.targets(), std::vector<std::string>{"/token_check.php?token=secret"});
    EXPECT_EQ(s.win->devToolsOpened, GetParam().opens ? 1 : 0) << GetParam().name;
    EXPECT_EQ(s.win->messages,
              GetParam().opens ? QStringList() : QStringList{QStringLiteral("无效Token")})
        << GetParam().name;
}

// The reply is read as CR LF-ended key=value fields: only a code field of 1 that ends in CR LF
// opens DevTools, and JSON or a bare "code=1" does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenReply,
    ::testing::Values(TokenCase{"valid", "code=1\r\n", true},
                      TokenCase{"valid among other fields", "msg=好\r\ncode=1\r\nx=2\r\n", true},
                      TokenCase{"no final CR LF", "code=1", false},
                      TokenCase{"JSON", "{\"code\":1}", false},
                      TokenCase{"other code", "code=0\r\n", false}, TokenCase{"empty", "", false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(TokenCheck, ShortcutIsCtrlShiftF12)
{
    Shell s;
    QAction* action = s.win->findChild<QAction*>(QStringLiteral("consoleAction"));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F12));
    EXPECT_EQ(action->text(), QStringLiteral("Console"));
}

TEST(TokenCheck, TokenReachesTheServerWholeAndPercentEncoded)
{
    TokenServer server("code=1\r\n");
    Shell s(server.address());
    // "&", space and "=" would otherwise split or end the query value.
    s.win->answer = QStringLiteral("a&b c=中");
    s.win->findChild<QAction*>(QStringLiteral("consoleAction"))->trigger();
    // "&" becomes %26, space %20, "=" %3D, and 中 its three UTF-8 bytes, so the server sees the
    // token whole.
    EXPECT_EQ(server.targets(),
              std::vector<std::string>{"/token_check.php?token=a%26b%20c%3D%E4%B8%AD"});
    // No user agent is sent.
    EXPECT_EQ(server.lastRequest().find("User-Agent"), std::string::npos);
}

TEST(TokenCheck, CancelOrEmptyMakesNoRequest)
{
    TokenServer server("code=1\r\n");
    // Both a cancelled prompt (no value) and an empty answer are tried against the same server.
    for (std::optional<QString> answer :
         {std::optional<QString>(), std::optional<QString>(QString())}) {
        Shell s(server.address());
        s.win->answer = answer;
        s.win->findChild<QAction*>(QStringLiteral("consoleAction"))->trigger();
        EXPECT_EQ(s.win->devToolsOpened, 0);
        EXPECT_TRUE(s.win->messages.isEmpty());
    }
    // Checked after both rounds, so neither answer sent anything.
    EXPECT_TRUE(server.targets().empty());
}

TEST(TokenCheck, UnreachableServerIsAnInvalidToken)
{
    int port = 0;
    {
        // Destroying this server closes its socket, leaving a port that nothing listens on.
        TokenServer closed("");
        // The port is the text after the last colon of the address.
        port = closed.address().section(QLatin1Char(':'), -1).toInt();
    }
    Shell s(QStringLiteral("http://127.0.0.1:%1").arg(port));
    s.win->answer = QStringLiteral("x");
    s.win->findChild<QAction*>(QStringLiteral("consoleAction"))->trigger();
    // A refused connection is reported exactly like a wrong token.
    EXPECT_EQ(s.win->messages, QStringList{QStringLiteral("无效Token")});
}

} // namespace
