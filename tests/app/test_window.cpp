// The main window's own parts: the start-up cover, its time-out texts, DevTools.
#include "page_fixture.h"

#include "app/modules.h"
#include "app/webpage.h"
#include "app/trusted_origins.h"

#include <QApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

using posshell::test::PageFixture;
namespace app = posshell::app;

namespace {

class Window : public PageFixture {};

TEST_F(Window, CoverShowsUntilHiddenAndTimeOutChangesItsTexts)
{
    createForm(writePage(QStringLiteral("index.html"), QStringLiteral("<html></html>")));
    EXPECT_TRUE(form->coverVisible());
    EXPECT_EQ(part<QLabel>("coverCaption")->text(), QStringLiteral("系统启动中......"));
    EXPECT_TRUE(part<QLabel>("coverHint")->text().isEmpty());
    EXPECT_EQ(part<QTimer>("coverTimer")->interval(), 10000);
    EXPECT_TRUE(part<QTimer>("coverTimer")->isActive());

    part<QTimer>("coverTimer")->setInterval(1); // the ten seconds, shortened
    ASSERT_TRUE(waitFor([&] { return !part<QTimer>("coverTimer")->isActive(); }));
    EXPECT_EQ(part<QLabel>("coverCaption")->text(), QStringLiteral("网络连接失败，请检查网络！"));
    EXPECT_EQ(part<QLabel>("coverHint")->text(),
              QStringLiteral(" 如果网络正常，请检查是否有系统防火墙或其他安全软件拦截"));
    EXPECT_TRUE(form->coverVisible());

    form->hideCover();
    EXPECT_FALSE(form->coverVisible());
}

TEST_F(Window, DebugFlagOpensDevTools)
{
    auto devToolsOpen = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == QLatin1String("DevTools"))
                return true;
        return false;
    };
    createForm(writePage(QStringLiteral("index.html"), QStringLiteral("<html></html>")), false);
    EXPECT_FALSE(devToolsOpen());
    form.reset();
    createForm(writePage(QStringLiteral("index.html"), QStringLiteral("<html></html>")), true);
    EXPECT_TRUE(devToolsOpen());
}

// "初始化" removes the cover also when the window is hidden at that moment (the page may hide it
// in the same command): showing the window later shows the page, not the cover.
TEST_F(Window, CoverIsRemovedWhileTheWindowIsHidden)
{
    struct Case {
        const char* name;
        std::function<void(app::TForm1&)> run;
    };
    const Case cases[] = {
        {"console 初始化 with HideMainForm",
         [](app::TForm1& f) {
             f.console().handle(QStringLiteral("cmd=初始化\r\nHideMainForm=1\r\n"));
         }},
        {"dialog 初始化 while hidden",
         [](app::TForm1& f) {
             f.hide();
             f.dialogs().processCommandText(QStringLiteral(R"(cmd_body={"cmd":"初始化"})"));
         }},
    };
    for (const Case& c : cases) {
        createForm(writePage(QStringLiteral("index.html"), QStringLiteral("<html></html>")));
        auto modules = std::make_unique<app::ModuleSet>(*form);
        c.run(*form);
        EXPECT_FALSE(form->isVisible()) << c.name;
        form->show();
        EXPECT_FALSE(form->coverVisible()) << c.name;
        EXPECT_FALSE(part<QWidget>("cover")->isVisible()) << c.name;
        modules.reset();
        form.reset();
    }
}

// With the main window hidden in the tray, closing the DevTools window leaves the shell running.
TEST_F(Window, ClosingDevToolsDoesNotEndTheShell)
{
    createForm(writePage(QStringLiteral("index.html"), QStringLiteral("<html></html>")), true);
    QWidget* devTools = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == QLatin1String("DevTools"))
            devTools = w;
    ASSERT_NE(devTools, nullptr);
    form->hide();
    // The loop ends with 42 unless closing the tools quits the application first.
    QTimer::singleShot(0, devTools, [devTools] { devTools->close(); });
    QTimer::singleShot(500, [] { QCoreApplication::exit(42); });
    EXPECT_EQ(QApplication::exec(), 42);
}

TEST_F(Window, UnreachablePageKeepsTheShellRunning)
{
    createForm(QStringLiteral("http://127.0.0.1:9/pos.php"));
    bool finished = false;
    QObject::connect(form->browserPage(), &QWebEnginePage::loadFinished,
                     [&](bool) { finished = true; });
    form->loadPage();
    ASSERT_TRUE(waitFor([&] { return finished; }));
    // The browser's error page has no trusted origin: no answer goes there.
    EXPECT_FALSE(form->hasScriptFrame());
    EXPECT_TRUE(form->coverVisible());
    EXPECT_TRUE(form->isVisible());
}

// A till that starts before its network: the page is tried again, 2 s, then 4 s later..., until
// it loads, whatever failed (nothing listening, a server error).
TEST_F(Window, PageThatFailsToLoadIsTriedAgainUntilItLoads)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const quint16 port = server.serverPort();
    server.close();
    QByteArray answer;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* c = server.nextPendingConnection()) {
            QObject::connect(c, &QTcpSocket::readyRead, c, [c, &answer] {
                if (!c->readAll().contains("\r\n\r\n"))
                    return;
                c->write(answer);
                c->disconnectFromHost();
            });
            QObject::connect(c, &QTcpSocket::disconnected, c, &QObject::deleteLater);
        }
    });
    const QString address = QStringLiteral("http://127.0.0.1:%1/pos.php").arg(port);
    createForm(address);
    form->loadPage();
    EXPECT_EQ(form->retryDelayMs(), app::TForm1::FirstRetryMs);
    ASSERT_TRUE(waitFor([&] { return part<QTimer>("retryTimer")->isActive(); }))
        << "refused: no retry";
    EXPECT_EQ(part<QTimer>("retryTimer")->interval(), 2000);
    EXPECT_EQ(form->retryDelayMs(), 4000);

    answer =
        "HTTP/1.0 503 Service Unavailable\r\nContent-Type: text/html\r\n\r\n<title>busy</title>";
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, port));
    ASSERT_TRUE(waitFor([&] { return part<QTimer>("retryTimer")->interval() == 4000; }, 10000))
        << "a server error is a failure too";
    answer = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<title>up</title>";
    ASSERT_TRUE(
        waitFor([&] { return eval(QStringLiteral("document.title")).toString() == "up"; }, 15000));
    // Success (reported just after the document is there) starts the pauses afresh.
    ASSERT_TRUE(waitFor([&] { return form->retryDelayMs() == app::TForm1::FirstRetryMs; }));
    EXPECT_FALSE(part<QTimer>("retryTimer")->isActive());

    // The cover keeps its texts and shows the address below them.
    part<QTimer>("coverTimer")->setInterval(1);
    ASSERT_TRUE(waitFor([&] { return !part<QTimer>("coverTimer")->isActive(); }));
    EXPECT_EQ(part<QLabel>("coverCaption")->text(), QStringLiteral("网络连接失败，请检查网络！"));
    EXPECT_EQ(part<QLabel>("coverAddress")->text().trimmed(), address);
}

// Without a url the shell shows its own page, which says where pos.ini is and lifts the cover by
// itself (it commands nothing).
TEST_F(Window, DefaultPageSaysWhereThePosIniIs)
{
    const QString ini = dir.filePath(QStringLiteral("pos.ini"));
    createForm(app::defaultPageAddress(ini));
    form->loadPage();
    ASSERT_TRUE(waitFor([&] { return !form->coverVisible(); }));
    ASSERT_TRUE(waitFor([&] {
        return eval(QStringLiteral("document.getElementById('ini').textContent")).toString() == ini;
    }));
    EXPECT_FALSE(posshell::app::TrustedOrigins(form->config().pageAddress, QString())
                     .isTrusted(form->browserPage()->url()))
        << "a page of the program's own gets no native service";
}

} // namespace
