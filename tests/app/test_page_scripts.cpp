// Results, callbacks and browser events against the real browser.
#include "page_fixture.h"

#include "bridge/protocol.h"

#include <QCoreApplication>

#include <vector>

using posshell::test::PageFixture;
namespace cmd = posshell::bridge::cmd;

namespace {

// Has no scripts of its own; the tests reach it only through the form's methods and eval.
const QString PlainPage = QStringLiteral(
    "<!DOCTYPE html><html><head><meta charset='utf-8'></head><body>page</body></html>");

class PageScripts : public PageFixture {};

TEST_F(PageScripts, ValuesArriveIntact)
{
    openPage(PlainPage);
    const QString specials =
        QStringLiteral("back\\slash \"quote\" CR\r\nLF tab\t 'single' 😀 收银台 \\n");
    // Chunk boundaries fall at 10240 characters: 10240 ends exactly on one and 10241 goes one past
    // it. The last case puts the emoji's two UTF-16 units at 10239 and 10240, so the boundary
    // falls inside the pair.
    const QString cases[] = {
        QString(),
        QString(10240, QLatin1Char('a')),
        QString(10241, QLatin1Char('b')),
        specials,
        specials.repeated(3000), // crosses many chunk boundaries with escapes on them
        QString(10239, QLatin1Char('x')) + QStringLiteral("😀"), // pair across the boundary
    };
    int i = 0;
    for (const QString& value : cases) {
        const QString var = QStringLiteral("v%1").arg(i++);
        // The value goes into window[var] and the template runs with [val] replaced. done_vN is
        // set to the value's JavaScript length, which counts UTF-16 units like QString::size. For
        // example, the last case gives 10239 + 2 = 10241.
        form->sendResultToPage(QStringLiteral("window.done_%1 = [val].length;").arg(var),
                               QStringLiteral("[val]"), value, var);
        ASSERT_TRUE(waitForValue(QStringLiteral("window.done_") + var, double(value.size())))
            << "value " << i;
        EXPECT_EQ(eval(var).toString(), value) << "value " << i;
    }
}

TEST_F(PageScripts, EmptyVariableNameAndTemplateWithPlaceholderTwice)
{
    openPage(PlainPage);
    // Both [val] occurrences are replaced. With no variable name, the value is stored in
    // qv_temp_var instead.
    form->sendResultToPage(QStringLiteral("window.a = [val] + '|' + [val];"),
                           QStringLiteral("[val]"), QStringLiteral("x"), QString());
    ASSERT_TRUE(waitForValue(QStringLiteral("window.a"), QStringLiteral("x|x")));
    EXPECT_EQ(eval(QStringLiteral("qv_temp_var")).toString(), QStringLiteral("x"));
}

TEST_F(PageScripts, ScriptsBeforeAnyAddressChangeAreDropped)
{
    QString url = writePage(QStringLiteral("index.html"), PlainPage);
    // The form is created but loads nothing yet, so there is no frame to run scripts in.
    createForm(url);
    EXPECT_FALSE(form->hasScriptFrame());
    form->runPageScript(QStringLiteral("window.early = 1;")); // no frame yet: dropped, no failure
    form->loadPage();
    // The script frame exists only once the page's address has been reported.
    ASSERT_TRUE(waitFor([&] { return form->scriptFrameUrl() == url; }));
    form->runPageScript(QStringLiteral("window.late = 2;"));
    ASSERT_TRUE(waitForValue(QStringLiteral("window.late"), 2.0));
    // early was not queued to run once the frame appeared; it is gone for good.
    EXPECT_FALSE(eval(QStringLiteral("typeof window.early === 'number'")).toBool());
}

TEST_F(PageScripts, ScriptFrameFollowsAnIframeThatNavigatesLater)
{
    QString inner =
        writePage(QStringLiteral("inner.html"), QStringLiteral("<html><body>inner</body></html>"));
    openPage(PlainPage);
    // The main frame got scripts first.
    form->runPageScript(QStringLiteral("window.inTop = 1;"));
    ASSERT_TRUE(waitForValue(QStringLiteral("window.inTop"), 1.0));

    // The iframe is added after the top page has loaded, and the script frame moves to it when it
    // navigates.
    eval(QStringLiteral("var f = document.createElement('iframe'); f.src = '%1';"
                        "document.body.appendChild(f); 0")
             .arg(inner));
    ASSERT_TRUE(waitFor([&] { return form->scriptFrameUrl() == inner; }));
    form->deliver(QStringLiteral("window.got = [val];"), QStringLiteral("到了 \"iframe\""),
                  QStringLiteral("v"));
    // The text includes quotes and Chinese characters, and it must arrive intact in the iframe.
    ASSERT_TRUE(waitForValue(QStringLiteral("frames[0].got"), QStringLiteral("到了 \"iframe\"")));
    EXPECT_FALSE(eval(QStringLiteral("typeof window.got !== 'undefined'")).toBool())
        << "the top frame must not run the iframe's scripts";

    // History changes in the top frame move the script frame back to it.
    eval(QStringLiteral("history.pushState({}, '', '#moved'); 0"));
    // pushState changes only the top frame's address, and that change alone brings the script
    // frame back to it.
    ASSERT_TRUE(waitFor([&] { return form->scriptFrameUrl().endsWith(QLatin1String("#moved")); }));
    form->runPageScript(QStringLiteral("window.back = 1;"));
    ASSERT_TRUE(waitForValue(QStringLiteral("window.back"), 1.0));
}

TEST_F(PageScripts, ConsoleCommandsRunOneAtATimeInOrder)
{
    openPage(PlainPage);
    std::vector<int> started;
    std::vector<int> finished;
    bool nested = false;
    form->console().bind(cmd::Chdir, [&](const posshell::bridge::ConsoleMessage& m) {
        // A start while an earlier command has not finished means a second command ran inside the
        // first one's answer.
        if (!started.empty() && started.size() != finished.size())
            nested = true;
        int n = m.field(QStringLiteral("n")).toInt();
        started.push_back(n);
        // Pump events as a long delivery does: later console messages must wait.
        m.answer(QString(50000, QLatin1Char('z')));
        finished.push_back(n);
    });
    // Each message's return script adds one to window.answers, so answers reaches 20 only after
    // all 20 commands have been answered.
    eval(QStringLiteral("for (var i = 0; i < 20; i++) console.log('cmd=chdir\\r\\nn=' + i + "
                        "'\\r\\nreturn=window.answers=(window.answers||0)+1;\\r\\n'); 0"));
    ASSERT_TRUE(waitForValue(QStringLiteral("window.answers"), 20.0));
    EXPECT_FALSE(nested);
    std::vector<int> expected;
    for (int i = 0; i < 20; ++i)
        expected.push_back(i);
    EXPECT_EQ(started, expected);
    EXPECT_EQ(finished, expected);
}

TEST_F(PageScripts, DialogsAreNeverShownAndReachTheDialogChannel)
{
    openPage(PlainPage);
    std::vector<QString> copied;
    form->dialogs().bind(cmd::Copy, [&](const posshell::bridge::JsonCommand& c) {
        copied.push_back(c.str("内容"));
    });
    // alert, confirm and prompt alike; the page carries on at once and gets no answer.
    eval(QStringLiteral("window.r1 = alert('cmd_body={\"cmd\":\"复制\",\"内容\":\"一\"}');"
                        "window.r2 = confirm('cmd_begin');"
                        "window.r3 = prompt('cmd_list=cmd_body={\"cmd\":\"复制\",', 'x');"
                        "window.r4 = prompt('cmd_list=\"内容\":\"二\\\\r\\\\n\"}');"
                        "alert('cmd_end'); window.after = 1; 0"));
    ASSERT_TRUE(waitForValue(QStringLiteral("window.after"), 1.0));
    ASSERT_TRUE(waitFor([&] { return copied.size() == 2; }));
    EXPECT_EQ(copied[0], QStringLiteral("一"));
    EXPECT_EQ(copied[1], QStringLiteral("二\r\n"));
    // The page sees the values of dismissed dialogs: undefined from alert, false from confirm and
    // null from prompt.
    EXPECT_EQ(eval(QStringLiteral("String(window.r1) + String(window.r2) + String(window.r3)")),
              QStringLiteral("undefinedfalsenull"));
}

TEST_F(PageScripts, AnUncaughtConsoleCommandFailureDoesNotStopLaterCommands)
{
    openPage(PlainPage);
    QStringList reported;
    int ran = 0;
    // CommandErrors thrown by a handler are passed here by their message.
    form->console().setErrorReporter([&](const QString& t) { reported << t; });
    form->console().bind(cmd::Chdir, [&](const posshell::bridge::ConsoleMessage& m) {
        ++ran;
        if (m.field(QStringLiteral("dir")) == QLatin1String("bad"))
            throw posshell::bridge::CommandError(QStringLiteral("无法进入目录 bad"));
    });
    eval(QStringLiteral("console.log('cmd=chdir\\r\\ndir=bad\\r\\n');"
                        "console.log('cmd=chdir\\r\\ndir=ok\\r\\n'); 0"));
    // The throw on "bad" did not stop the "ok" command, and only its message was reported.
    ASSERT_TRUE(waitFor([&] { return ran == 2; }));
    EXPECT_EQ(reported, QStringList{QStringLiteral("无法进入目录 bad")});
}

} // namespace
