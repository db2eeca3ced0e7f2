// The two command channels driven from a real page: console grammar, dialog framing, and a real
// "系统提示" box that holds later browser events back until it is closed.
#include "page_fixture.h"

#include "bridge/protocol.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

using posshell::test::PageFixture;
namespace bridge = posshell::bridge;
namespace cmd = posshell::bridge::cmd;

namespace {

// The page is only a host for script: the tests raise console messages and alerts from it.
const QString Page = QStringLiteral(
    "<!DOCTYPE html><html><head><meta charset='utf-8'></head><body>channels</body></html>");

// Every handler records what it saw: "name:field=value".
class ChannelsPage : public PageFixture {
protected:
    // Handlers are bound after openPage, so loading the page itself records nothing.
    void SetUp() override
    {
        PageFixture::SetUp();
        openPage(Page);
        // The exec handler also receives drive's END marker.
        form->console().bind(cmd::Exec, [this](const bridge::ConsoleMessage& m) {
            ran << QStringLiteral("exec:") + m.field(QStringLiteral("command_line"));
        });
        form->console().bind(cmd::RegDelKey, [this](const bridge::ConsoleMessage& m) {
            ran << QStringLiteral("reg_DelKey:") + m.field(QStringLiteral("key")) + "/" +
                       m.field(QStringLiteral("sub_key"));
        });
        form->console().bind(cmd::RegRead, [this](const bridge::ConsoleMessage& m) {
            ran << QStringLiteral("reg_Read");
            // The answer holds quotes, so it checks that quotes reach the page intact.
            m.answer(QStringLiteral("值\"1\""));
        });
        form->dialogs().bind(cmd::OpenDrawer, [this](const bridge::JsonCommand&) {
            ran << QStringLiteral("开钱箱");
        });
        form->dialogs().bindMember(bridge::member::SetTerminal,
                                   [this](const QString& v, const bridge::JsonCommand&) {
                                       ran << QStringLiteral("设置终端号:") + v;
                                   });
        form->dialogs().bindPanelText(
            [this](const QString& t) { ran << QStringLiteral("panel:") + t; },
            [](const QString&) {});
        // Message boxes are recorded as "box:" entries here instead of opening a window.
        form->dialogs().setMessageBox(
            [this](const QString& t) { ran << QStringLiteral("box:") + t; });
    }

    // Runs page script that raises console messages or dialogs, then a marker console message
    // whose handling proves that everything before it has been handled.
    QStringList drive(const QString& script)
    {
        // ran is cleared first, so each call returns only what its own script caused.
        ran.clear();
        // The trailing 0 gives the evaluated script a plain value to return.
        eval(script + QStringLiteral("; console.log('cmd=exec\\r\\ncommand_line=END\\r\\n'); 0"));
        waitFor([&] { return !ran.isEmpty() && ran.last() == QLatin1String("exec:END"); });
        // Without the marker, because the wait timed out, the list is returned as it stands.
        if (!ran.isEmpty() && ran.last() == QLatin1String("exec:END"))
            ran.removeLast();
        return ran;
    }

    QStringList ran;
};

struct Case {
    const char* name;
    const char* script;
    QStringList expected;
};

TEST_F(ChannelsPage, ConsoleGrammarAndDialogFraming)
{
    // Each script runs through its own drive call; expected holds the records in the order the
    // handlers ran.
    const Case cases[] = {
        {"no final CR LF: cmd reads empty", "console.log('cmd=exec')", {}},
        {"cmd twice: the first counts",
         "console.log('cmd=exec\\r\\ncommand_line=a\\r\\ncmd=reg_Read\\r\\n')",
         {"exec:a"}},
        {"Exec is not exec",
         "console.log('cmd=Exec\\r\\n'); console.log(' cmd=exec\\r\\n')",
         {"exec:"}}, // " cmd=" still holds "cmd=": the key is found anywhere
        {"sub_key before key: key reads sub_key's value",
         "console.log('cmd=reg_DelKey\\r\\nsub_key=S\\r\\nkey=K\\r\\n')",
         {"reg_DelKey:S/S"}},
        {"ordinary console output does nothing", "console.log('hello'); console.error('x=1')", {}},
        {"cmd_list= inside a cmd_body text is a chunk",
         "alert('cmd_begin'); alert('cmd_body={\"cmd\":\"开钱箱\",\"x\":\"cmd_list=\"}')",
         {}},
        {"the same JSON in chunks runs, and a second cmd_end runs it again",
         "alert('cmd_begin'); alert('cmd_list=cmd_body={\"cmd\":\"开钱');"
         "alert('cmd_list=箱\",\"x\":\"cmd_list=\"}'); alert('cmd_end'); alert('cmd_end')",
         {"panel:", "开钱箱", "panel:", "开钱箱"}},
        {"framing words in capitals, with a blank or a line break go to the box",
         "alert('CMD_BEGIN'); alert('cmd_begin '); alert('cmd_end\\n')",
         {"box:CMD_BEGIN", "box:cmd_begin ", "box:cmd_end\n"}},
        {"a JSON number cmd does nothing at all",
         "alert('cmd_body={\"cmd\":5,\"设置终端号\":\"7\"}')",
         {}},
        {"member steps run for an unknown command",
         "alert('cmd_body={\"cmd\":\"未知\",\"文本框赋值\":\"t\",\"设置终端号\":\"T9\"}')",
         {"panel:t", "设置终端号:T9"}},
        {"an array or a cut object does nothing",
         "alert('cmd_body=[{\"cmd\":\"开钱箱\"}]'); alert('cmd_body={\"cmd\":\"开钱箱\"')",
         {}},
    };
    // The case name is printed with a failure, so a wrong row can be told apart.
    for (const Case& c : cases)
        EXPECT_EQ(drive(QString::fromUtf8(c.script)), c.expected) << c.name;
}

TEST_F(ChannelsPage, AnswerWithoutVariableOrReturnArrivesInTheDefaultVariable)
{
    // The console message names neither a variable nor a return, and the test then reads
    // qv_temp_var for RegRead's answer.
    drive(QStringLiteral("console.log('cmd=reg_Read\\r\\nkey=k\\r\\n')"));
    EXPECT_EQ(eval(QStringLiteral("qv_temp_var")).toString(), QStringLiteral("值\"1\""));
}

TEST_F(ChannelsPage, AMessageBoxHoldsLaterBrowserEventsUntilClosed)
{
    // The real "系统提示" box this time.
    form->dialogs().setMessageBox([this](const QString& t) { form->showMessage(t); });
    QString boxCaption, boxText;
    QStringList ranWhileOpen;
    QTimer poll;
    // Every 50 ms the timer looks for an open modal QMessageBox, records its caption, its text and
    // what has run so far, and accepts it.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        boxCaption = box->windowTitle();
        boxText = box->text();
        // Taking a copy of ran while the box is open shows whether the later console command had
        // already run.
        ranWhileOpen = ran;
        box->accept();
    });
    poll.start(50);
    QStringList seen = drive(
        QStringLiteral("alert('请先登录'); console.log('cmd=exec\\r\\ncommand_line=after\\r\\n')"));
    poll.stop();
    EXPECT_EQ(boxCaption, QStringLiteral("系统提示"));
    EXPECT_EQ(boxText, QStringLiteral("请先登录"));
    EXPECT_TRUE(ranWhileOpen.isEmpty()) << "a console command ran while the box was open";
    // The alert reached the real box and not the recorder, so only the console command's record
    // remains.
    EXPECT_EQ(seen, QStringList{QStringLiteral("exec:after")});
}

} // namespace
