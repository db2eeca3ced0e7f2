// Keys sent to the main window through the window system's path. Keys go to the active
// window, so these run alone (RUN_SERIAL): another test's window would take them.
#include "page_fixture.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

using posshell::test::PageFixture;
namespace app = posshell::app;

namespace {

class WindowKeys : public PageFixture {};

// F5 while the cover is up tries the page at once instead of waiting out the pause.
TEST_F(WindowKeys, F5TriesThePageAtOnceWhileTheCoverIsUp)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const quint16 port = server.serverPort();
    server.close();
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* c = server.nextPendingConnection()) {
            QObject::connect(c, &QTcpSocket::readyRead, c, [c] {
                if (!c->readAll().contains("\r\n\r\n"))
                    return;
                c->write("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<title>up</title>");
                c->disconnectFromHost();
            });
            QObject::connect(c, &QTcpSocket::disconnected, c, &QObject::deleteLater);
        }
    });
    createForm(QStringLiteral("http://127.0.0.1:%1/pos.php").arg(port));
    form->activateWindow();
    form->loadPage();
    ASSERT_TRUE(waitFor([&] { return form->RetryTimer->isActive(); })) << "refused: no retry";
    form->RetryTimer->start(3600 * 1000); // a pause no test waits out
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, port));
    QTest::keyClick(form->windowHandle(), Qt::Key_F5);
    ASSERT_TRUE(
        waitFor([&] { return eval(QStringLiteral("document.title")).toString() == "up"; }, 15000));
    EXPECT_FALSE(form->RetryTimer->isActive());
}

} // namespace
