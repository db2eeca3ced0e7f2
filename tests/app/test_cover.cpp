// Why the start-up cover is still up, per cause: the cover's texts are the same for each (those
// of the Windows tills); the log says which cause it is, and with 调试模式 the cover does too.
#include "page_fixture.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

using posshell::app::CoverReason;
using posshell::test::PageFixture;

namespace {

// Answers every request with one fixed reply, or holds the connection without answering when
// the reply is empty (a server that is too slow).
class FixedServer : public QTcpServer {
public:
    explicit FixedServer(QByteArray reply) : reply_(std::move(reply))
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    if (!s->readAll().contains("\r\n\r\n") || reply_.isEmpty())
                        return;
                    s->write(reply_);
                    s->disconnectFromHost();
                });
            }
        });
    }
    QString address() const
    {
        return QStringLiteral("http://127.0.0.1:%1/pos.php").arg(serverPort());
    }

private:
    QByteArray reply_;
};

class Cover : public PageFixture {};

TEST_F(Cover, SaysWhyItIsStillShownPerCause)
{
    // A server's error page is HTML: it must not reach the log or the cover.
    const QByteArray page = "<html><body><h1>Not here</h1></body></html>";
    const QByteArray notFound = "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n"
                                "Content-Length: " +
                                QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" +
                                page;
    FixedServer missing(notFound);
    FixedServer slow{QByteArray()};
    const QString plain = writePage(QStringLiteral("plain.html"),
                                    QStringLiteral("<html><body>no 初始化 here</body></html>"));
    struct Case {
        const char* name;
        QString address;
        CoverReason::State state;
        QString says;
        bool debug;
    };
    const Case cases[] = {
        {"HTTP 404", missing.address(), CoverReason::State::HttpError,
         QStringLiteral("HTTP status 404"), true},
        {"mistyped file name",
         QUrl::fromLocalFile(dir.filePath(QStringLiteral("plian.html"))).toString(),
         CoverReason::State::FileMissing,
         QStringLiteral("no such file: ") + dir.filePath(QStringLiteral("plian.html")), true},
        {"loaded without 初始化", plain, CoverReason::State::Loaded,
         QStringLiteral("has not sent \"初始化\""), true},
        {"still loading", slow.address(), CoverReason::State::Loading,
         QStringLiteral("still loading"), true},
        {"without 调试模式 only the log says it", plain, CoverReason::State::Loaded,
         QStringLiteral("has not sent \"初始化\""), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form.reset();
        createForm(c.address, c.debug);
        form->loadPage();
        if (c.state == CoverReason::State::Loading)
            ASSERT_TRUE(waitFor([&] { return slow.findChildren<QTcpSocket*>().size() > 0; }));
        else
            ASSERT_TRUE(waitFor([&] { return form->coverReason().contains(c.says); }))
                << form->coverReason().toStdString();
        part<QTimer>("coverTimer")->setInterval(1); // the ten seconds, shortened
        ASSERT_TRUE(waitFor([&] { return !part<QTimer>("coverTimer")->isActive(); }));
        EXPECT_TRUE(form->coverReason().contains(c.says)) << form->coverReason().toStdString();
        EXPECT_FALSE(form->coverReason().contains(QLatin1String("<"))) << "no raw HTML";
        EXPECT_EQ(part<QLabel>("coverCaption")->text(),
                  QStringLiteral("网络连接失败，请检查网络！"));
        EXPECT_EQ(part<QLabel>("coverAddress")->text().contains(c.says), c.debug)
            << part<QLabel>("coverAddress")->text().toStdString();
        EXPECT_TRUE(form->coverVisible());
    }
}

// A second copy's note sits on the cover above the caption, which keeps its own text.
TEST_F(Cover, NoteAboveTheCaption)
{
    createForm(writePage(QStringLiteral("index.html"), QStringLiteral("<html></html>")));
    EXPECT_TRUE(part<QLabel>("coverNote")->isHidden());
    form->setCoverNote(QStringLiteral("posshell runs already"));
    EXPECT_FALSE(part<QLabel>("coverNote")->isHidden());
    EXPECT_EQ(part<QLabel>("coverNote")->text(), QStringLiteral("posshell runs already"));
    EXPECT_EQ(part<QLabel>("coverCaption")->text(), QStringLiteral("系统启动中......"));
}

} // namespace
