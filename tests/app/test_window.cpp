// The main window's own parts: the start-up cover, its time-out texts, DevTools.
#include "page_fixture.h"

#include <QApplication>

using posshell::test::PageFixture;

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

TEST_F(Window, UnreachablePageKeepsTheShellRunning)
{
    createForm(QStringLiteral("http://127.0.0.1:9/pos.php"));
    form->loadPage();
    ASSERT_TRUE(waitFor([&] { return form->hasScriptFrame(); }));
    EXPECT_TRUE(form->coverVisible());
    EXPECT_TRUE(form->isVisible());
}

} // namespace
