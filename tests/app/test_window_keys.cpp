// Keys sent to the main window through the window system's path. Keys go to the active
// window, so these run alone (RUN_SERIAL): another test's window would take them.
#include "page_fixture.h"

#include <QAction>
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
    ASSERT_TRUE(waitFor([&] { return part<QTimer>("retryTimer")->isActive(); }))
        << "refused: no retry";
    part<QTimer>("retryTimer")->start(3600 * 1000); // a pause no test waits out
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, port));
    QTest::keyClick(form->windowHandle(), Qt::Key_F5);
    ASSERT_TRUE(
        waitFor([&] { return eval(QStringLiteral("document.title")).toString() == "up"; }, 15000));
    EXPECT_FALSE(part<QTimer>("retryTimer")->isActive());
}

// With 调试模式 on, F5 and Ctrl+R reload the page after the cover is gone too, so that a page
// developer need not restart the shell; a hot key the page binds to the key still wins.
TEST_F(WindowKeys, F5AndCtrlRReloadThePageWithTheDebugFlag)
{
    const QString url = writePage(QStringLiteral("index.html"), QStringLiteral("<html></html>"));
    createForm(url, true);
    form->activateWindow();
    form->loadPage();
    ASSERT_TRUE(waitFor([&] {
        return form->hasScriptFrame() &&
               eval(QStringLiteral("document.readyState")).toString() == QLatin1String("complete");
    }));
    form->hideCover();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {{Qt::Key_F5, Qt::NoModifier},
                                                              {Qt::Key_R, Qt::ControlModifier}};
    for (const auto& [key, mods] : keys) {
        SCOPED_TRACE(QKeySequence(key | mods).toString().toStdString());
        // A value of the document that a reload forgets.
        ASSERT_EQ(eval(QStringLiteral("window.marker = 7")).toInt(), 7);
        QTest::keyClick(form->windowHandle(), key, mods);
        EXPECT_TRUE(waitFor([&] {
            return eval(QStringLiteral("typeof window.marker")).toString() ==
                       QLatin1String("undefined") &&
                   eval(QStringLiteral("document.readyState")).toString() ==
                       QLatin1String("complete");
        }));
    }
    // The page's own F5 (a hot key) takes the key instead.
    auto* pageKey = new QAction(form.get());
    pageKey->setShortcut(QKeySequence(Qt::Key_F5));
    form->addAction(pageKey);
    bool ran = false;
    QObject::connect(pageKey, &QAction::triggered, [&] { ran = true; });
    ASSERT_EQ(eval(QStringLiteral("window.marker = 8")).toInt(), 8);
    QTest::keyClick(form->windowHandle(), Qt::Key_F5);
    EXPECT_TRUE(waitFor([&] { return ran; }));
    EXPECT_EQ(eval(QStringLiteral("window.marker")).toInt(), 8);
}

} // namespace
