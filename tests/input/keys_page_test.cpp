// Hot keys and the input panel on the real window with the real page: keys sent through the
// window system's path (shortcut override first, then the focused widget).

#include "page_fixture.h"

#include "app/modules.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>

namespace posshell::test {
namespace {

const QString KeysPage = QStringLiteral(R"HTML(<!doctype html><html><head><script>
var ran = [], keys = [];
document.addEventListener('keydown', function (e) {
  if (e.key !== 'Control' && e.key !== 'Shift') keys.push((e.ctrlKey ? 'ctrl+' : '') + e.key);
});
</script></head><body><input id="box"></body></html>)HTML");

class Keys : public PageFixture {
protected:
    void SetUp() override
    {
        PageFixture::SetUp();
        openPage(KeysPage);
        modules = std::make_unique<app::ModuleSet>(*form);
        form->activateWindow();
    }
    void TearDown() override
    {
        modules.reset();
        PageFixture::TearDown();
    }

    void dialog(const QString& json)
    {
        form->dialogs().processCommandText(QStringLiteral("cmd_body=") + json);
    }
    void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(form->windowHandle(), key, mods);
    }
    QStringList list(const char* name)
    {
        return eval(QString::fromLatin1(name) + QStringLiteral(".join('|')"))
            .toString()
            .split(QLatin1Char('|'), Qt::SkipEmptyParts);
    }
    bool waitForEntry(const char* name, const QString& entry)
    {
        return waitFor([&] { return list(name).contains(entry); });
    }
    void focusPage()
    {
        part<QWebEngineView>("browser")->setFocus();
        ASSERT_TRUE(waitFor([&] {
            return eval(QStringLiteral("document.activeElement === document.body || "
                                       "document.hasFocus()"))
                .toBool();
        }));
    }

    std::unique_ptr<app::ModuleSet> modules;
};

// A bound key runs its template with the text box's text; an unbound one reaches the page, and
// a key made only of blanks counts as unbound.
TEST_F(Keys, BoundKeysRunTemplatesUnboundKeysReachThePage)
{
    dialog(QStringLiteral(R"J({"cmd":"设置热键","K_F2":"ran.push('F2:[val]')","K_F4":"  ",)J"
                          R"J("K_CTRL_A":"ran.push('A:[val]')","文本框赋值":"6901234"})J"));
    EXPECT_EQ(part<QLineEdit>("textBox")->text(), QStringLiteral("6901234"));
    focusPage();
    press(Qt::Key_F3);
    press(Qt::Key_F4);
    press(Qt::Key_A, Qt::ControlModifier); // the page's own select-all loses to the hot key
    press(Qt::Key_F2);
    ASSERT_TRUE(waitForEntry("ran", QStringLiteral("F2:6901234")));
    EXPECT_EQ(list("ran"),
              (QStringList{QStringLiteral("A:6901234"), QStringLiteral("F2:6901234")}));
    ASSERT_TRUE(waitForEntry("keys", QStringLiteral("F4")));
    EXPECT_EQ(list("keys"), (QStringList{QStringLiteral("F3"), QStringLiteral("F4")}));

    dialog(QStringLiteral(R"J({"cmd":"清空热键"})J"));
    press(Qt::Key_F2);
    ASSERT_TRUE(waitForEntry("keys", QStringLiteral("F2")));
    EXPECT_EQ(list("ran").size(), 2);
}

// With the panel shown: Ctrl+C in the text box runs its template instead of copying; the arrows
// and the keypad plus are the text box's own hot keys; Enter and every change run theirs.
TEST_F(Keys, TextBoxKeysAndPanelTemplates)
{
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    dialog(
        QStringLiteral(R"J({"cmd":"设置热键","K_CTRL_C":"ran.push('C:[val]')",)J"
                       R"J("K_39":"ran.push('right:[val]')","K_107":"ran.push('plus:[val]')"})J"));
    dialog(QStringLiteral(
        R"J({"cmd":"显示面板","文本框赋值":"12","提示":"请扫码",)J"
        R"J("文本框回车":"ran.push('enter:[val]')","文本改变":"ran.push('chg:[val]')"})J"));
    ASSERT_TRUE(part<QWidget>("inputPanel")->isVisible());
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == part<QLineEdit>("textBox"); }));
    EXPECT_EQ(part<QLineEdit>("textBox")->selectedText(), QStringLiteral("12"));
    EXPECT_EQ(part<QLabel>("promptLabel")->text(), QStringLiteral("请扫码"));

    press(Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(waitForEntry("ran", QStringLiteral("C:12")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

    press(Qt::Key_Home);
    press(Qt::Key_Right);
    ASSERT_TRUE(waitForEntry("ran", QStringLiteral("right:12")));
    EXPECT_EQ(part<QLineEdit>("textBox")->cursorPosition(), 0)
        << "the bound arrow does not move the caret";

    press(Qt::Key_End);
    QTest::keyClick(form->windowHandle(), Qt::Key_Plus, Qt::KeypadModifier);
    ASSERT_TRUE(waitForEntry("ran", QStringLiteral("plus:12")));
    EXPECT_EQ(part<QLineEdit>("textBox")->text(), QStringLiteral("12+"));
    QTest::keyClick(form->windowHandle(), '3');
    press(Qt::Key_Return);
    ASSERT_TRUE(waitForEntry("ran", QStringLiteral("enter:12+3")));
    EXPECT_EQ(list("ran"), (QStringList{QStringLiteral("C:12"), QStringLiteral("right:12"),
                                        QStringLiteral("plus:12"), QStringLiteral("chg:12+"),
                                        QStringLiteral("chg:12+3"), QStringLiteral("enter:12+3")}));
    EXPECT_EQ(part<QLineEdit>("textBox")->palette().color(QPalette::Base),
              QColor(0xFF, 0xFF, 0xFF));

    // A command without 文本框赋值 empties the box: the change template runs once, empty.
    dialog(QStringLiteral(R"J({"cmd":"写价格显示器"})J"));
    ASSERT_TRUE(waitForEntry("ran", QStringLiteral("chg:")));
    EXPECT_EQ(part<QLabel>("promptLabel")->text(), QString());

    // Clicking into the page leaves the focus in the key sink, and the text box turns grey.
    part<QWebEngineView>("browser")->setFocus();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == part<QLineEdit>("keySink"); }));
    EXPECT_EQ(part<QLineEdit>("textBox")->palette().color(QPalette::Base),
              QColor(0x99, 0x99, 0x99));

    // Hidden, the panel gives the page its keys back: the arrow reaches the page.
    dialog(QStringLiteral(R"J({"cmd":"隐藏面板"})J"));
    EXPECT_FALSE(part<QWidget>("inputPanel")->isVisible());
    focusPage();
    press(Qt::Key_Right);
    ASSERT_TRUE(waitForEntry("keys", QStringLiteral("ArrowRight")));
    EXPECT_EQ(list("ran").count(QStringLiteral("right:12")), 1);
}

// With NumLock off the keypad's Delete, Home and Insert carry the keypad modifier; bound, they
// fire as the main block's keys do, also from the text box (which would take them otherwise).
TEST_F(Keys, KeypadKeysFireTheirHotKeys)
{
    dialog(
        QStringLiteral(R"J({"cmd":"设置热键","K_DEL":"ran.push('del:[val]')",)J"
                       R"J("K_HOME":"ran.push('home:[val]')","K_INS":"ran.push('ins:[val]')"})J"));
    dialog(QStringLiteral(R"J({"cmd":"显示面板","文本框赋值":"12"})J"));
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == part<QLineEdit>("textBox"); }));
    const struct {
        Qt::Key key;
        const char* ran;
    } cases[] = {{Qt::Key_Delete, "del:12"}, {Qt::Key_Home, "home:12"}, {Qt::Key_Insert, "ins:12"}};
    for (const auto& c : cases) {
        press(c.key, Qt::KeypadModifier);
        EXPECT_TRUE(waitForEntry("ran", QString::fromUtf8(c.ran))) << c.ran;
    }
    EXPECT_EQ(part<QLineEdit>("textBox")->text(), QStringLiteral("12"))
        << "the text box did not take Delete";
}

// The prompt shows the page's text as written; the text box's colours follow the focus between
// the window's controls, not the window's activation.
TEST_F(Keys, PlainPromptAndColoursThatFollowOnlyTheWindowsFocus)
{
    dialog(QStringLiteral(R"J({"cmd":"显示面板","提示":"请扫描<br><b>条码</b>"})J"));
    EXPECT_EQ(part<QLabel>("promptLabel")->textFormat(), Qt::PlainText);
    EXPECT_EQ(part<QLabel>("promptLabel")->text(), QStringLiteral("请扫描<br><b>条码</b>"));
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == part<QLineEdit>("textBox"); }));
    const QColor white(0xFF, 0xFF, 0xFF);
    EXPECT_EQ(part<QLineEdit>("textBox")->palette().color(QPalette::Base), white);

    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(waitFor([&] { return other.isActiveWindow(); }));
    EXPECT_EQ(part<QLineEdit>("textBox")->palette().color(QPalette::Base), white)
        << "another window took over";
    other.hide();
    form->activateWindow();
    ASSERT_TRUE(waitFor([&] { return form->isActiveWindow(); }));
    EXPECT_EQ(part<QLineEdit>("textBox")->palette().color(QPalette::Base), white);

    part<QWebEngineView>("browser")->setFocus();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == part<QLineEdit>("keySink"); }));
    EXPECT_EQ(part<QLineEdit>("textBox")->palette().color(QPalette::Base),
              QColor(0x99, 0x99, 0x99));
}

// A scanner that types as a keyboard: 40 characters 2 ms apart and Enter, from another X client,
// while the shell is in the middle of delivering a large answer.
TEST_F(Keys, ScannerBurstLandsWholeWhileACommandRuns)
{
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xdotool.isEmpty() || qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs xdotool and an X display";
    dialog(QStringLiteral(R"J({"cmd":"显示面板","文本框回车":"ran.push('scan:[val]')"})J"));
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == part<QLineEdit>("textBox"); }));
    const QString code = QStringLiteral("6901234567890123456789012345678901234567");
    // The X input focus on the shell's window, as a window manager would give it.
    const QString window = QString::number(form->winId());
    ASSERT_EQ(QProcess::execute(xdotool,
                                {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}),
              0);
    QProcess typist;
    typist.start(xdotool, {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("2"),
                           code + QLatin1Char('\r')});
    ASSERT_TRUE(typist.waitForStarted());
    // 8 MB through the page variable: the delivery lets window events run between its chunks.
    form->sendResultToPage(QStringLiteral("window.big=[val].length"), QStringLiteral("[val]"),
                           QString(8 * 1024 * 1024, QLatin1Char('x')), QStringLiteral("qv_big"));
    ASSERT_TRUE(typist.state() == QProcess::NotRunning || typist.waitForFinished(30000));
    ASSERT_EQ(typist.exitCode(), 0) << typist.readAllStandardError().toStdString();
    ASSERT_TRUE(waitForEntry("ran", QStringLiteral("scan:") + code))
        << list("ran").join(QLatin1Char(',')).toStdString() << " / "
        << part<QLineEdit>("textBox")->text().toStdString();
    EXPECT_EQ(eval(QStringLiteral("window.big")).toInt(), 8 * 1024 * 1024);
    EXPECT_EQ(part<QLineEdit>("textBox")->text(), code);
}

} // namespace
} // namespace posshell::test
