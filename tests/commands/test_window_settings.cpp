// Console "初始化", "显示窗口", "隐藏窗口", the close and resize handling, the parameter query and
// the dialog window commands, against a real window.

#include "commands/window_settings.h"
#include "shell_fixture.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

using namespace posshell;
using test::Shell;

namespace {

const QString Init = QStringLiteral("初始化");

// The console "初始化" sets the application's display name and the window title from "标题", and hides
// the cover.
TEST(ConsoleInitialize, TitleGoesToApplicationAndCaptionOnlyWhenGiven)
{
    Shell s;
    s.consoleCommand(
        {{QStringLiteral("cmd"), Init}, {QStringLiteral("标题"), QStringLiteral("收银台")}});
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QStringLiteral("收银台"));
    EXPECT_EQ(s.win->windowTitle(), QStringLiteral("收银台"));
    EXPECT_FALSE(s.win->coverVisible);
    // A later "初始化" without "标题" leaves the title as it was.
    s.consoleCommand({{QStringLiteral("cmd"), Init}});
    EXPECT_EQ(s.win->windowTitle(), QStringLiteral("收银台"));
}

TEST(ConsoleInitialize, StoredSettingsAreReplacedButNeverEmptied)
{
    Shell s;
    s.consoleCommand({{QStringLiteral("cmd"), Init},
                      {QStringLiteral("CloseAction"), QStringLiteral("caNone")},
                      {QStringLiteral("CloseEvent"), QStringLiteral("c([val])")},
                      {QStringLiteral("ResizeEvent"), QStringLiteral("r([val])")}});
    // An empty CloseAction and a missing CloseEvent keep the stored caNone and c([val]); the
    // non-empty ResizeEvent replaces r([val]).
    s.consoleCommand({{QStringLiteral("cmd"), Init},
                      {QStringLiteral("CloseAction"), QString()},
                      {QStringLiteral("ResizeEvent"), QStringLiteral("r2([val])")}});
    s.win->show();
    s.page.scripts.clear();
    // The resize runs the stored resize handler, which puts tmp_Resize in place of [val].
    s.win->resize(400, 300);
    EXPECT_EQ(s.page.lastTemplate(), QStringLiteral("r2(tmp_Resize)"));
    s.win->close();
    // caNone refuses the close, but the close template still ran and set tmp_CloseAction.
    EXPECT_TRUE(s.win->isVisible()); // caNone kept
    EXPECT_EQ(s.page.variable(QStringLiteral("tmp_CloseAction")), QStringLiteral("caNone"));
}

TEST(ConsoleInitialize, TrayFieldsAndFlagsActOnlyOnExactlyOne)
{
    // fields are the members after "cmd"; the remaining members are the tray state expected
    // afterwards.
    struct Case {
        const char* name;
        std::vector<std::pair<QString, QString>> fields;
        QString text, hint;
        bool showHint, visible;
    };
    // Only the exact value "1" counts as a flag: "0" and "true" leave the defaults, and HideHint
    // wins over ShowHint in the same command.
    const Case cases[] = {
        {"text and hint",
         {{QStringLiteral("TrayIconText"), QStringLiteral("收")},
          {QStringLiteral("TrayIconHint"), QStringLiteral("提示")}},
         QStringLiteral("收"),
         QStringLiteral("提示"),
         true,
         false},
        {"IconVisible 0 does nothing",
         {{QStringLiteral("IconVisible"), QStringLiteral("0")}},
         {},
         {},
         true,
         false},
        {"IconVisible 1",
         {{QStringLiteral("IconVisible"), QStringLiteral("1")}},
         {},
         {},
         true,
         true},
        {"HideHint over ShowHint",
         {{QStringLiteral("ShowHint"), QStringLiteral("1")},
          {QStringLiteral("HideHint"), QStringLiteral("1")}},
         {},
         {},
         false,
         false},
        {"HideHint true is no flag",
         {{QStringLiteral("HideHint"), QStringLiteral("true")}},
         {},
         {},
         true,
         false},
    };
    for (const Case& c : cases) {
        Shell s;
        auto fields = c.fields;
        // "cmd" goes first so each case is a "初始化" line.
        fields.insert(fields.begin(), {QStringLiteral("cmd"), Init});
        s.consoleCommand(fields);
        EXPECT_EQ(s.win->trayText, c.text) << c.name;
        EXPECT_EQ(s.win->trayHint, c.hint) << c.name;
        EXPECT_EQ(s.win->trayShowHint, c.showHint) << c.name;
        EXPECT_EQ(s.win->trayVisible, c.visible) << c.name;
        EXPECT_FALSE(s.win->coverVisible) << c.name; // always
    }
}

TEST(ConsoleInitialize, ShowMainFormAfterHideMainForm)
{
    Shell s;
    s.win->show();
    s.consoleCommand(
        {{QStringLiteral("cmd"), Init}, {QStringLiteral("HideMainForm"), QStringLiteral("1")}});
    EXPECT_FALSE(s.win->isVisible());
    // The window is minimised before the second command, so the check below shows ShowMainForm
    // both shows it and restores it, winning over HideMainForm in the same command.
    s.win->setWindowState(Qt::WindowMinimized);
    s.consoleCommand({{QStringLiteral("cmd"), Init},
                      {QStringLiteral("ShowMainForm"), QStringLiteral("1")},
                      {QStringLiteral("HideMainForm"), QStringLiteral("1")}});
    EXPECT_TRUE(s.win->isVisible());
    EXPECT_FALSE(s.win->isMinimized());
}

TEST(ConsoleInitialize, BorderButtons)
{
    Shell s;
    s.win->show();
    s.consoleCommand({{QStringLiteral("cmd"), Init},
                      {QStringLiteral("Maximize_hide"), QStringLiteral("1")},
                      {QStringLiteral("Minimize_hide"), QStringLiteral("1")}});
    EXPECT_FALSE(s.win->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(s.win->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(s.win->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(s.win->isVisible());
    // BorderIcons comes after both and gives all three back.
    s.consoleCommand({{QStringLiteral("cmd"), Init},
                      {QStringLiteral("Maximize_hide"), QStringLiteral("1")},
                      {QStringLiteral("BorderIcons"), QStringLiteral("1")}});
    EXPECT_TRUE(s.win->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(s.win->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(s.win->windowFlags().testFlag(Qt::WindowSystemMenuHint));
}

TEST(ConsoleInitialize, Sizes)
{
    Shell s;
    s.win->setMinimumSize(120, 80);
    s.win->resize(500, 400);
    s.win->show();
    s.consoleCommand(
        {{QStringLiteral("cmd"), Init}, {QStringLiteral("Height"), QStringLiteral("600")}});
    EXPECT_EQ(s.win->width(), 120); // Width absent reads 0: the minimum width holds
    // Adding the frame's extra height to the window height gives 600, so Height sets the outer
    // height including the frame, unlike ClientHeight below.
    EXPECT_EQ(s.win->height() + s.win->frameGeometry().height() - s.win->geometry().height(), 600);
    s.consoleCommand({{QStringLiteral("cmd"), Init},
                      {QStringLiteral("ClientWidth"), QStringLiteral("800")},
                      {QStringLiteral("ClientHeight"), QStringLiteral("600")}});
    // ClientWidth and ClientHeight set the inner size directly.
    EXPECT_EQ(s.win->size(), QSize(800, 600));
    s.consoleCommand({{QStringLiteral("cmd"), Init},
                      {QStringLiteral("Width"), QStringLiteral("abc")},
                      {QStringLiteral("Height"), QStringLiteral("")}});
    // "abc" and an empty string both read as 0, and a 0 pair changes nothing.
    EXPECT_EQ(s.win->size(), QSize(800, 600)); // both read 0: nothing
    // Two integers whose sum leaves the int range are still a sum that is not 0: both sizes
    // are set, and a negative size is the minimum.
    s.consoleCommand({{QStringLiteral("cmd"), Init},
                      {QStringLiteral("Width"), QStringLiteral("-2147483648")},
                      {QStringLiteral("Height"), QStringLiteral("-2147483648")}});
    // The window is clamped to its 120x80 minimum.
    EXPECT_EQ(s.win->size(), QSize(120, 80));
}

// A kiosk's full-screen window keeps the screen whatever sizes the page sends, until the page
// restores it.
TEST(ConsoleInitialize, SizesLeaveAFullScreenWindowAlone)
{
    Shell s;
    s.win->showFullScreen();
    // The full-screen size is recorded, so the check below shows that Width and the client sizes
    // did not change it.
    const QSize screen = s.win->size();
    s.consoleCommand({{QStringLiteral("cmd"), Init},
                      {QStringLiteral("Width"), QStringLiteral("700")},
                      {QStringLiteral("ClientWidth"), QStringLiteral("800")},
                      {QStringLiteral("ClientHeight"), QStringLiteral("600")}});
    EXPECT_TRUE(s.win->isFullScreen());
    EXPECT_EQ(s.win->size(), screen);
    // "wsNormal" leaves full screen; after that, client sizes apply again.
    s.consoleCommand({{QStringLiteral("cmd"), Init},
                      {QStringLiteral("WindowState"), QStringLiteral("wsNormal")}});
    s.consoleCommand({{QStringLiteral("cmd"), Init},
                      {QStringLiteral("ClientWidth"), QStringLiteral("800")},
                      {QStringLiteral("ClientHeight"), QStringLiteral("600")}});
    EXPECT_FALSE(s.win->isFullScreen());
    EXPECT_EQ(s.win->size(), QSize(800, 600));
}

TEST(ConsoleInitialize, WindowState)
{
    struct Case {
        QString value;
        Qt::WindowStates before, after;
    };
    // The value has to match exactly: "maximized" and "wsNormal" with a trailing space leave the
    // state as it was.
    const Case cases[] = {
        {QStringLiteral("wsMaximized"), Qt::WindowNoState, Qt::WindowMaximized},
        {QStringLiteral("wsMinimized"), Qt::WindowNoState, Qt::WindowMinimized},
        {QStringLiteral("wsNormal"), Qt::WindowMaximized, Qt::WindowNoState},
        {QStringLiteral("maximized"), Qt::WindowNoState, Qt::WindowNoState},
        {QStringLiteral("wsNormal "), Qt::WindowMaximized, Qt::WindowMaximized},
    };
    for (const Case& c : cases) {
        Shell s;
        s.win->show();
        s.win->setWindowState(c.before);
        s.consoleCommand({{QStringLiteral("cmd"), Init}, {QStringLiteral("WindowState"), c.value}});
        EXPECT_EQ(s.win->windowState(), c.after) << c.value.toStdString();
    }
}

// Minimising hides the window only when the tray icon is there to bring it back, and only for
// a minimise on the workspace shown (not a window manager's mark on another workspace's windows).
TEST(ConsoleInitialize, MinimizeToTrayHidesOnlyWithAWayBack)
{
    const struct {
        const char* name;
        bool icon, onThisWorkspace, hidden;
    } cases[] = {
        {"icon shown", true, true, true},
        {"icon hidden (a refused close hid it)", false, true, false},
        {"another workspace", true, false, false},
    };
    for (const auto& c : cases) {
        Shell s;
        s.win->show();
        s.win->onThisWorkspace = c.onThisWorkspace;
        s.consoleCommand(
            {{QStringLiteral("cmd"), Init},
             {QStringLiteral("MinimizeToTray"), QStringLiteral("1")},
             {QStringLiteral("IconVisible"), c.icon ? QStringLiteral("1") : QString()}});
        // "最小化窗口" on the dialog channel minimises the window, and MinimizeToTray then hides it
        // when whenMinimized and the tray allow it.
        s.dialog(QStringLiteral(R"({"cmd":"最小化窗口"})"));
        EXPECT_EQ(s.win->isVisible(), !c.hidden) << c.name;
        EXPECT_TRUE(s.win->isMinimized()) << c.name;
        // "显示窗口" brings it back out of the minimised state, whichever way it went.
        s.consoleCommand({{QStringLiteral("cmd"), QStringLiteral("显示窗口")}});
        EXPECT_TRUE(s.win->isVisible()) << c.name;
        EXPECT_FALSE(s.win->isMinimized()) << c.name;
    }
}

TEST(ConsoleWindow, ShowAndHide)
{
    Shell s;
    // Shows a hidden window, and "隐藏窗口" hides it again.
    s.consoleCommand({{QStringLiteral("cmd"), QStringLiteral("显示窗口")}});
    EXPECT_TRUE(s.win->isVisible());
    s.consoleCommand({{QStringLiteral("cmd"), QStringLiteral("隐藏窗口")}});
    EXPECT_FALSE(s.win->isVisible());
    EXPECT_TRUE(s.page.scripts.isEmpty()); // neither answers
}

struct CloseCase {
    QString action;
    bool stays;
    bool terminates;
};

TEST(FormClose, ByCloseAction)
{
    // Only caNone keeps the window; caHide, caFree and caMinimize close it without ending
    // processes, while "other" and an empty value also end the shell's other processes.
    const CloseCase cases[] = {
        {QStringLiteral("caNone"), true, false},  {QStringLiteral("caHide"), false, false},
        {QStringLiteral("caFree"), false, false}, {QStringLiteral("caMinimize"), false, false},
        {QStringLiteral("other"), false, true},   {QString(), false, true},
    };
    for (const CloseCase& c : cases) {
        Shell s;
        s.consoleCommand({{QStringLiteral("cmd"), Init},
                          {QStringLiteral("CloseAction"), c.action},
                          {QStringLiteral("CloseEvent"), QStringLiteral("onClose([val])")},
                          {QStringLiteral("IconVisible"), QStringLiteral("1")}});
        s.win->show();
        s.page.scripts.clear();
        // The dialog channel's "close" closes as the close button does.
        s.dialog(QStringLiteral(R"({"cmd":"close"})"));
        const std::string name = c.action.isEmpty() ? "(empty)" : c.action.toStdString();
        EXPECT_EQ(s.win->isVisible(), c.stays) << name;
        // In every case, caNone included, the close hides the tray icon and turns off its hint.
        EXPECT_FALSE(s.win->trayVisible) << name;
        EXPECT_FALSE(s.win->trayShowHint) << name;
        // tmp_CloseAction holds the action exactly as it was given, including the empty one.
        EXPECT_EQ(s.page.variable(QStringLiteral("tmp_CloseAction")), c.action) << name;
        EXPECT_EQ(s.page.lastTemplate(), QStringLiteral("onClose(tmp_CloseAction)")) << name;
        EXPECT_EQ(s.win->terminations, c.terminates ? 1 : 0) << name;
        // Every close that goes ahead asks the embedded program to close.
        EXPECT_EQ(s.embeddedCloses, c.stays ? 0 : 1) << name;
        EXPECT_EQ(s.win->quits, c.stays ? 0 : 1) << name;
    }
}

TEST(FormClose, WithoutTemplateNothingIsDelivered)
{
    Shell s;
    // There is a CloseAction but no CloseEvent: the close is refused and no script is run.
    s.consoleCommand(
        {{QStringLiteral("cmd"), Init}, {QStringLiteral("CloseAction"), QStringLiteral("caNone")}});
    s.win->show();
    s.win->close();
    EXPECT_TRUE(s.page.scripts.isEmpty());
    EXPECT_TRUE(s.win->isVisible());
}

TEST(FormResize, DeliversTheWindowIdOnEveryChange)
{
    Shell s;
    s.win->show();
    // Resizing before any ResizeEvent template runs no script.
    s.win->resize(300, 200); // no template yet
    EXPECT_TRUE(s.page.scripts.isEmpty());
    s.consoleCommand({{QStringLiteral("cmd"), Init},
                      {QStringLiteral("ResizeEvent"), QStringLiteral("rs([val])")}});
    s.page.scripts.clear();
    s.win->resize(320, 220);
    s.win->resize(340, 240);
    // Each resize delivers once: two resizes give two scripts.
    EXPECT_EQ(s.page.scripts.count(QStringLiteral("rs(tmp_Resize)")), 2);
    // The variable holds the window id as decimal text.
    EXPECT_EQ(s.page.variable(QStringLiteral("tmp_Resize")), QString::number(s.win->winId()));
}

TEST(ParameterQuery, ScriptCarriesVersionAndFourParameters)
{
    EXPECT_EQ(
        commands::posRunScript(QStringLiteral("20230605"), QStringLiteral("/opt/p\"s"),
                               {QStringLiteral("a b"), QStringLiteral("c\\d")}),
        QStringLiteral(R"(pos_run('20230605',{p0:"/opt/p\"s",p1:"a b",p2:"c\\d",p3:"",p4:""});)"));
    EXPECT_EQ(commands::posRunScript(QStringLiteral("v"), QString(),
                                     {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                                      QStringLiteral("4"), QStringLiteral("5")}),
              QStringLiteral(R"(pos_run('v',{p0:"",p1:"1",p2:"2",p3:"3",p4:"4"});)"));
}

TEST(ParameterQuery, RunsForAnyLineWithTheMarkerButNotWithInitialize)
{
    Shell s(QStringLiteral("http://127.0.0.1:9"), {QStringLiteral("--shop"), QStringLiteral("12")});
    s.console.handle(QStringLiteral("log: pos_run:// please"));
    ASSERT_EQ(s.page.scripts.size(), 1);
    EXPECT_EQ(
        s.page.scripts[0],
        QStringLiteral(
            R"(pos_run('20230605',{p0:"/opt/pos/posshell",p1:"--shop",p2:"12",p3:"",p4:""});)"));
    // A "初始化" line that contains the marker does not run the query, so the count stays at 1.
    s.console.handle(QStringLiteral("cmd=初始化\r\nx=pos_run://\r\n"));
    EXPECT_EQ(s.page.scripts.size(), 1);
}

TEST(DialogWindow, MinimizeThenRestoreBringsTheFormerState)
{
    Shell s;
    // 420x310 is the normal size that the second restore must bring back.
    s.win->resize(420, 310);
    s.win->show();
    s.dialog(QStringLiteral(R"({"cmd":"最大化窗口"})"));
    EXPECT_TRUE(s.win->isMaximized());
    s.dialog(QStringLiteral(R"({"cmd":"最小化窗口"})"));
    EXPECT_TRUE(s.win->isMinimized());
    // Restoring from minimised goes back to the state before, maximised; the second restore then
    // gives the normal state at the earlier size.
    s.dialog(QStringLiteral(R"({"cmd":"还原窗口"})"));
    EXPECT_FALSE(s.win->isMinimized());
    EXPECT_TRUE(s.win->isMaximized());
    s.dialog(QStringLiteral(R"({"cmd":"还原窗口"})"));
    EXPECT_EQ(s.win->windowState(), Qt::WindowNoState);
    EXPECT_EQ(s.win->size(), QSize(420, 310));
}

TEST(DialogInitialize, SetsTitleHintAndCaptionEvenWhenEmpty)
{
    Shell s;
    // The dialog "初始化" also copies the title into the tray hint.
    s.dialog(QStringLiteral(R"({"cmd":"初始化","标题":"收银"})"));
    EXPECT_EQ(s.win->windowTitle(), QStringLiteral("收银"));
    EXPECT_EQ(s.win->trayHint, QStringLiteral("收银"));
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QStringLiteral("收银"));
    EXPECT_FALSE(s.win->coverVisible);
    // Without "标题", the dialog form sets the title and hint to empty, where the console form keeps
    // the previous title.
    s.dialog(QStringLiteral(R"({"cmd":"初始化"})"));
    EXPECT_EQ(s.win->windowTitle(), QString());
    EXPECT_EQ(s.win->trayHint, QString());
}

} // namespace
