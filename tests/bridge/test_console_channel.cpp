// The console command channel: the field grammar, the order of the two groups, the "执行SQL"
// step between them, the parameter query and the top-level error report.

#include "bridge/console_channel.h"
#include "bridge/protocol.h"
#include "bridge/textops.h"
#include "support/recording_page.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace posshell;
using bridge::ConsoleChannel;
using bridge::ConsoleMessage;

namespace {

// One input to getCommandField. An empty expected value stands for "no value", and the empty-value
// case shows that an empty field reads the same as an absent one.
struct FieldCase {
    const char* name;
    QString message;
    QString key;
    QString expected;
};

class FieldGrammar : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldGrammar, ReadsAsTheGrammarSays)
{
    const FieldCase& c = GetParam();
    EXPECT_EQ(bridge::getCommandField(c.message, c.key), c.expected) << c.name;
}

// The search looks for the text key= anywhere in the message and takes the first hit, and the
// value must end with CR LF. With "sub_key=S\r\nkey=K\r\n" and the key "key", the first "key=" is
// the one inside "sub_key=", so the result is S. In the same way, "x=cmd=hidden" hides the later
// cmd=real. A value may hold "=" because it runs up to the CR LF.
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldGrammar,
    ::testing::Values(
        FieldCase{"plain", QStringLiteral("cmd=exec\r\n"), QStringLiteral("cmd"),
                  QStringLiteral("exec")},
        FieldCase{"no final CR LF", QStringLiteral("cmd=exec"), QStringLiteral("cmd"), {}},
        FieldCase{"LF alone is no end", QStringLiteral("cmd=exec\n"), QStringLiteral("cmd"), {}},
        FieldCase{"absent", QStringLiteral("a=1\r\n"), QStringLiteral("cmd"), {}},
        FieldCase{"empty value", QStringLiteral("cmd=\r\n"), QStringLiteral("cmd"), {}},
        FieldCase{"first of two wins", QStringLiteral("cmd=a\r\ncmd=b\r\n"), QStringLiteral("cmd"),
                  QStringLiteral("a")},
        FieldCase{"tail key inside a longer key first", QStringLiteral("sub_key=S\r\nkey=K\r\n"),
                  QStringLiteral("key"), QStringLiteral("S")},
        FieldCase{"longer key after: exact", QStringLiteral("key=K\r\nsub_key=S\r\n"),
                  QStringLiteral("key"), QStringLiteral("K")},
        FieldCase{"value may hold =", QStringLiteral("return=a=b;[val]\r\n"),
                  QStringLiteral("return"), QStringLiteral("a=b;[val]")},
        FieldCase{"value hides a later field", QStringLiteral("x=cmd=hidden\r\ncmd=real\r\n"),
                  QStringLiteral("cmd"), QStringLiteral("hidden")},
        FieldCase{"case-sensitive key", QStringLiteral("CMD=exec\r\n"), QStringLiteral("cmd"), {}},
        FieldCase{"anywhere in a line", QStringLiteral("junk cmd=x\r\n"), QStringLiteral("cmd"),
                  QStringLiteral("x")},
        FieldCase{"Chinese key and value", QStringLiteral("标题=收银台\r\n"),
                  QStringLiteral("标题"), QStringLiteral("收银台")},
        FieldCase{"CR LF of a later field ends the value",
                  QStringLiteral("code=1"
                                 "\r\nnext=2\r\n"),
                  QStringLiteral("code"), QStringLiteral("1")}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// A channel with every table name bound to a recorder.
struct Fixture {
    test::RecordingPage page;
    // page is declared first, so it already exists when channel is built from it.
    ConsoleChannel channel{page};
    QStringList ran;
    QStringList errors;
    // This is what the 执行SQL handler returns. With the default true, handling goes on to pos_run;
    // the test further down sets it to false.
    bool sqlRanToEnd = true;

    Fixture()
    {
        // Every name in both groups appends itself to ran when it runs, so ran records which
        // handlers ran and in what order.
        for (const auto* group : {&ConsoleChannel::firstGroup(), &ConsoleChannel::secondGroup()})
            for (const QString& n : *group)
                channel.bind(n, [this, n](const ConsoleMessage&) { ran << n; });
        // The 执行SQL handler returns a bool that decides whether the rest of the message is
        // handled.
        channel.bindExecuteSql([this](const ConsoleMessage&) {
            ran << bridge::cmd::ExecuteSql;
            return sqlRanToEnd;
        });
        // The parameter query is recorded under the name "pos_run", which the Routing cases expect
        // as PosRun.
        channel.bindParameterQuery(
            [this](const ConsoleMessage&) { ran << QStringLiteral("pos_run"); });
        channel.setErrorReporter([this](const QString& t) { errors << t; });
    }
};

struct RouteCase {
    const char* name;
    QString message;
    QStringList expected;
};

class Routing : public ::testing::TestWithParam<RouteCase> {};

// A fresh Fixture for each case, so ran holds only this message's handlers.
TEST_P(Routing, RunsTheNamedCommandsInOrder)
{
    Fixture f;
    f.channel.handle(GetParam().message);
    EXPECT_EQ(f.ran, GetParam().expected) << GetParam().name;
}

const QString PosRun = QStringLiteral("pos_run");

INSTANTIATE_TEST_SUITE_P(
    Cases, Routing,
    ::testing::Values(
        RouteCase{"first group", QStringLiteral("cmd=exec\r\n"), {QStringLiteral("exec")}},
        RouteCase{"no final CR LF runs nothing", QStringLiteral("cmd=exec"), {}},
        RouteCase{"cmd twice: first counts",
                  QStringLiteral("cmd=显示窗口\r\ncmd=exec\r\n"),
                  {QStringLiteral("显示窗口")}},
        RouteCase{"exact comparison", QStringLiteral("cmd=Exec\r\n"), {}},
        RouteCase{"leading blank", QStringLiteral("cmd= exec\r\n"), {}},
        RouteCase{"second group", QStringLiteral("cmd=订阅MQTT\r\n"), {QStringLiteral("订阅MQTT")}},
        RouteCase{"ordinary console output", QStringLiteral("hello"), {}},
        RouteCase{"pos_run inside other text", QStringLiteral("see pos_run://x here"), {PosRun}},
        RouteCase{"初始化 with pos_run: settings only",
                  QStringLiteral("cmd=初始化\r\nx=pos_run://\r\n"),
                  {QStringLiteral("初始化")}},
        RouteCase{"first group ends the handling before pos_run",
                  QStringLiteral("cmd=exec\r\nx=pos_run://\r\n"),
                  {QStringLiteral("exec")}},
        RouteCase{"second group then pos_run",
                  QStringLiteral("cmd=推送MQTT\r\nx=pos_run://\r\n"),
                  {QStringLiteral("推送MQTT"), PosRun}},
        RouteCase{"执行SQL ran to its end: pos_run follows",
                  QStringLiteral("cmd=执行SQL\r\npos_run://\r\n"),
                  {QStringLiteral("执行SQL"), PosRun}},
        RouteCase{"unknown name then pos_run", QStringLiteral("cmd=nope\r\npos_run://"), {PosRun}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ConsoleChannel, ExecuteSqlStoppedEarlyEndsTheHandling)
{
    Fixture f;
    f.sqlRanToEnd = false;
    f.channel.handle(QStringLiteral("cmd=执行SQL\r\npos_run://\r\n"));
    EXPECT_EQ(f.ran, QStringList{bridge::cmd::ExecuteSql});
}

// Compares whole vectors, so both the members and their order count.
TEST(ConsoleChannel, GroupsHoldTheTableInOrder)
{
    using namespace bridge::cmd;
    const std::vector<QString> first = {Cmd,
                                        Exec,
                                        SQLiteCreate,
                                        SQLiteGetTable,
                                        SQLiteFree,
                                        AppInCreate,
                                        AppInHandGet,
                                        AppInWinSizeSet,
                                        AppInWinMaxSet,
                                        AppInClose,
                                        RegisterWindowMessage,
                                        GetWindowMessageId,
                                        SendWindowMessage,
                                        AppTerminate,
                                        AppMutex,
                                        Chdir,
                                        ShowWindow,
                                        HideWindow,
                                        RegWrite,
                                        RegRead,
                                        RegDel,
                                        RegDelKey,
                                        ReadFile,
                                        WriteFile,
                                        CreateAccess};
    EXPECT_EQ(ConsoleChannel::firstGroup(), first);
    const std::vector<QString> second = {MqttConnect,   MqttPublish,     MqttPing,
                                         MqttSubscribe, MqttUnsubscribe, Initialize};
    EXPECT_EQ(ConsoleChannel::secondGroup(), second);
}

// With no handlers bound, handle sends no script to the page for either a first-group name or
// 执行SQL.
TEST(ConsoleChannel, UnboundNamesDoNothing)
{
    test::RecordingPage page;
    ConsoleChannel channel(page);
    channel.handle(QStringLiteral("cmd=exec\r\n"));
    channel.handle(QStringLiteral("cmd=执行SQL\r\n"));
    EXPECT_TRUE(page.scripts.isEmpty());
}

// Names are checked against the groups exactly, so "Exec" is refused. A second bind of a name
// already bound is refused too; both throw std::invalid_argument.
TEST(ConsoleChannel, BindRefusesUnknownAndDoubleNames)
{
    test::RecordingPage page;
    ConsoleChannel channel(page);
    EXPECT_THROW(channel.bind(QStringLiteral("Exec"), [](const ConsoleMessage&) {}),
                 std::invalid_argument);
    channel.bind(bridge::cmd::Exec, [](const ConsoleMessage&) {});
    EXPECT_THROW(channel.bind(bridge::cmd::Exec, [](const ConsoleMessage&) {}),
                 std::invalid_argument);
}

// answer stores the text in the page variable named by variable=, or in qv_temp_var when that
// field is absent. It then runs the return template with [val] replaced by the variable's name, so
// the value itself, with its quote and CR LF, never goes into the script.
TEST(ConsoleChannel, AnswerGoesThroughVariableAndReturn)
{
    struct Case {
        QString message;
        QString variable;
        QString lastScript;
    };
    const Case cases[] = {
        {QStringLiteral("cmd=reg_Read\r\nvariable=v1\r\nreturn=show([val])\r\n"),
         QStringLiteral("v1"), QStringLiteral("show(v1)")},
        {QStringLiteral("cmd=reg_Read\r\nreturn=show([val])\r\n"), QStringLiteral("qv_temp_var"),
         QStringLiteral("show(qv_temp_var)")},
        // No return: the value is still stored and an empty template is run.
        {QStringLiteral("cmd=reg_Read\r\n"), QStringLiteral("qv_temp_var"), QString()},
    };
    for (const Case& c : cases) {
        test::RecordingPage page;
        ConsoleChannel channel(page);
        channel.bind(bridge::cmd::RegRead,
                     [](const ConsoleMessage& m) { m.answer(QStringLiteral("a\"b\r\nc")); });
        channel.handle(c.message);
        EXPECT_EQ(page.variable(c.variable), QStringLiteral("a\"b\r\nc"))
            << c.message.toStdString();
        ASSERT_FALSE(page.scripts.isEmpty());
        EXPECT_EQ(page.scripts.last(), c.lastScript);
    }
}

TEST(ConsoleChannel, UncaughtFailuresReachTheErrorReporterAndEndTheMessage)
{
    test::RecordingPage page;
    ConsoleChannel channel(page);
    QStringList errors;
    channel.setErrorReporter([&](const QString& t) { errors << t; });
    bool afterThrow = false;
    // A CommandError's text reaches the reporter unchanged.
    channel.bind(bridge::cmd::Chdir, [&](const ConsoleMessage&) {
        throw bridge::CommandError(QStringLiteral("无法进入文件夹"));
    });
    // For any other std::exception the reporter gets what().
    channel.bind(bridge::cmd::ReadFile,
                 [](const ConsoleMessage&) { throw std::runtime_error("read failed"); });
    channel.bindParameterQuery([&](const ConsoleMessage&) { afterThrow = true; });
    channel.handle(QStringLiteral("cmd=chdir\r\n"));
    channel.handle(QStringLiteral("cmd=读取文件\r\n"));
    EXPECT_EQ(errors,
              (QStringList{QStringLiteral("无法进入文件夹"), QStringLiteral("read failed")}));
    EXPECT_FALSE(afterThrow);
    // The channel goes on with the next message.
    channel.handle(QStringLiteral("pos_run://"));
    EXPECT_TRUE(afterThrow);
}

} // namespace
