// The main window's own parts: the start-up cover, its time-out texts, DevTools.
#include "page_fixture.h"

#include "app/modules.h"
#include "app/webpage.h"

#include <QApplication>
#include <QTimer>

using posshell::test::PageFixture;
namespace app = posshell::app;

namespace {

class Window : public PageFixture {};

TEST_F(Window, CoverShowsUntilHiddenAndTimeOutChangesItsTexts)
{
    createForm(writePage(QStringLiteral("index.html"), QStringLiteral("<html></html>")));
    EXPECT_TRUE(form->coverVisible());
    EXPECT_EQ(form->Panel3Caption->text(), QStringLiteral("系统启动中......"));
    EXPECT_TRUE(form->Label2->text().isEmpty());
    EXPECT_EQ(form->Timer2->interval(), 10000);
    EXPECT_TRUE(form->Timer2->isActive());

    form->Timer2->setInterval(1); // the ten seconds, shortened
    ASSERT_TRUE(waitFor([&] { return !form->Timer2->isActive(); }));
    EXPECT_EQ(form->Panel3Caption->text(), QStringLiteral("网络连接失败，请检查网络！"));
    EXPECT_EQ(form->Label2->text(),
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
        EXPECT_FALSE(form->Panel3->isVisible()) << c.name;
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
    QObject::connect(form->Chromium1Page, &QWebEnginePage::loadFinished,
                     [&](bool) { finished = true; });
    form->loadPage();
    ASSERT_TRUE(waitFor([&] { return finished; }));
    // The browser's error page has no trusted origin: no answer goes there.
    EXPECT_FALSE(form->hasScriptFrame());
    EXPECT_TRUE(form->coverVisible());
    EXPECT_TRUE(form->isVisible());
}

} // namespace
