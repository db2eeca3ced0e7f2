// The dialog command channel: the four framing texts and the chunk buffer, and the dispatcher's
// fixed order with its member-driven steps.

#include "bridge/dialog_channel.h"
#include "bridge/protocol.h"
#include "support/recording_page.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace posshell;
using bridge::DialogChannel;
using bridge::JsonCommand;

namespace {

// Every dispatcher name and member step bound to a recorder; "panel" records step 5.
struct Fixture {
    // Records nothing of its own here; the channel below is built over it, and members are
    // initialised in declaration order, so the page must stay declared before the channel.
    test::RecordingPage page;
    DialogChannel channel{page};
    // Log of every step the dispatcher took, in order: a bound name records itself, a member step
    // records "member:value", and the panel step records "panel:text" and then appends "|hint" to
    // that same entry.
    QStringList ran;
    // Texts the channel handed to its message box; the dispatch cases expect this to stay empty
    // whatever the JSON is.
    QStringList boxes;

    Fixture()
    {
        using namespace bridge::cmd;
        // Binds each name exactly once, since bind throws on a second binding of the same name
        // (see BindRefusesUnknownAndDoubleNames).
        for (const QString* n :
             {&Close,        &RestoreWindow,     &MaximizeWindow, &MinimizeWindow,  &Copy,
              &StartServer,  &Initialize,        &Download,       &Print,           &DisplayConnect,
              &DisplayWrite, &DisplayDisconnect, &ScaleConnect,   &ScaleDisconnect, &OpenDrawer,
              &WriteDiyIni,  &ReadDiyIni,        &WriteIni,       &ReadIni,         &SetHotkeys,
              &ClearHotkeys, &OpenFile,          &ShowPanel,      &HidePanel}) {
            const QString name = *n;
            // The name is captured by value so each handler records its own name rather than
            // reading through the loop pointer later.
            channel.bind(name, [this, name](const JsonCommand& c) {
                ran << name;
                // Reading 金额 as a string makes a numeric amount throw MemberTypeError only after
                // the name is recorded, giving the {Panel, 写价格显示器} case.
                if (name == DisplayWrite)
                    (void)c.str("金额");
            });
        }
        for (const char* m : {bridge::member::ScaleWrite, bridge::member::ScaleTemplate,
                              bridge::member::SetTerminal, bridge::member::GetTerminal}) {
            // Records the member name with its string value, e.g. 设置终端号 with "7" gives "设置终端号:7";
            // the dispatch cases show that empty values never reach this.
            channel.bindMember(m, [this, m](const QString& v, const JsonCommand&) {
                ran << QString::fromUtf8(m) + QLatin1Char(':') + v;
            });
        }
        // The text callback runs first and the hint callback edits its entry, so absent or empty
        // 文本框赋值 and 提示 give "panel:|". If 提示 fails its type check, the entry stays "panel:t" with
        // no bar.
        channel.bindPanelText([this](const QString& t) { ran << QStringLiteral("panel:") + t; },
                              [this](const QString& p) { ran.last() += QLatin1Char('|') + p; });
        channel.setMessageBox([this](const QString& t) { boxes << t; });
    }
};

// What the panel step records when it runs with an empty text and an empty hint.
const QString Panel = QStringLiteral("panel:|");

struct DispatchCase {
    const char* name;
    QString json;
    QStringList expected;
};

class Dispatch : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(Dispatch, FollowsTheFixedOrder)
{
    Fixture f;
    // The "cmd_body=" prefix marks a whole command, so each case runs at once without the chunk
    // buffer.
    f.channel.processCommandText(QStringLiteral("cmd_body=") + GetParam().json);
    EXPECT_EQ(f.ran, GetParam().expected) << GetParam().name;
    // Even bodies that are not JSON, are arrays or are cut short open no message box when they
    // arrive as a whole command.
    EXPECT_TRUE(f.boxes.isEmpty());
}

// The cases fix the order: close runs before the panel step, while 复制 and 启动服务器 end the command
// before it. 开钱箱 runs after the panel with no member steps. Other names get the panel, then 写电子秤,
// 读电子秤, 设置终端号 and 获取终端号, with 写ini between the scale and terminal steps and 打开文件 last. Names match
// case-sensitively. A non-string cmd or a numeric variable stops everything before any step.
INSTANTIATE_TEST_SUITE_P(
    Cases, Dispatch,
    ::testing::Values(
        DispatchCase{"close goes on to the panel step",
                     QStringLiteral(R"({"cmd":"close"})"),
                     {QStringLiteral("close"), Panel}},
        DispatchCase{"Close (capital) only empties the panel",
                     QStringLiteral(R"({"cmd":"Close"})"),
                     {Panel}},
        DispatchCase{"复制 stops before the panel",
                     QStringLiteral(R"({"cmd":"复制"})"),
                     {QStringLiteral("复制")}},
        DispatchCase{"启动服务器 stops before the panel",
                     QStringLiteral(R"({"cmd":"启动服务器"})"),
                     {QStringLiteral("启动服务器")}},
        DispatchCase{
            "开钱箱 after the panel; members not looked at",
            QStringLiteral(R"({"cmd":"开钱箱","文本框赋值":"t","提示":"p","设置终端号":"9"})"),
            {QStringLiteral("panel:t|p"), QStringLiteral("开钱箱")}},
        DispatchCase{
            "unknown name: panel and member steps",
            QStringLiteral(
                R"({"cmd":"nope","写电子秤":"w","读电子秤":"r","设置终端号":"7","获取终端号":"cb"})"),
            {Panel, QStringLiteral("写电子秤:w"), QStringLiteral("读电子秤:r"),
             QStringLiteral("设置终端号:7"), QStringLiteral("获取终端号:cb")}},
        DispatchCase{"写ini between the scale and terminal steps",
                     QStringLiteral(R"({"cmd":"写ini","读电子秤":"r","设置终端号":"7"})"),
                     {Panel, QStringLiteral("读电子秤:r"), QStringLiteral("写ini"),
                      QStringLiteral("设置终端号:7")}},
        DispatchCase{"打开文件 after the terminal steps",
                     QStringLiteral(R"({"cmd":"打开文件","获取终端号":"cb"})"),
                     {Panel, QStringLiteral("获取终端号:cb"), QStringLiteral("打开文件")}},
        DispatchCase{"empty members are no steps",
                     QStringLiteral(R"({"cmd":"","设置终端号":"","获取终端号":""})"),
                     {Panel}},
        DispatchCase{"absent cmd", QStringLiteral(R"({})"), {Panel}},
        DispatchCase{
            "cmd a number: nothing at all", QStringLiteral(R"({"cmd":5,"设置终端号":"7"})"), {}},
        DispatchCase{"variable a number: nothing at all",
                     QStringLiteral(R"({"cmd":"close","variable":1})"),
                     {}},
        DispatchCase{"写价格显示器 with a numeric amount: panel emptied, then stops",
                     QStringLiteral(R"({"cmd":"写价格显示器","金额":12.5})"),
                     {Panel, QStringLiteral("写价格显示器")}},
        DispatchCase{"a member of the wrong type ends the steps where it is read",
                     QStringLiteral(R"({"cmd":"nope","写电子秤":"w","设置终端号":true})"),
                     {Panel, QStringLiteral("写电子秤:w")}},
        DispatchCase{"a numeric 提示 leaves the text box set and ends the command",
                     QStringLiteral(R"({"cmd":"开钱箱","文本框赋值":"t","提示":1})"),
                     {QStringLiteral("panel:t")}},
        DispatchCase{"array", QStringLiteral(R"([{"cmd":"close"}])"), {}},
        DispatchCase{"cut short", QStringLiteral(R"({"cmd":"close")"), {}},
        DispatchCase{"no JSON", QStringLiteral("hello"), {}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(DialogFraming, ChunksThenEndRunOnceAndAgainOnASecondEnd)
{
    Fixture f;
    // 22 characters, since the three Chinese characters count as one unit each; the split at 12
    // falls inside the ASCII part.
    const QString command = QStringLiteral(R"(cmd_body={"cmd":"开钱箱"})");
    f.channel.processCommandText(QStringLiteral("cmd_begin"));
    // A chunk text loses its first nine characters ("cmd_list=") and the rest is appended, so the
    // buffer rebuilds the full "cmd_body=..." text.
    f.channel.processCommandText(QStringLiteral("cmd_list=") + command.left(12));
    f.channel.processCommandText(QStringLiteral("cmd_list=") + command.mid(12));
    // Chunks only accumulate; nothing runs until an end arrives.
    EXPECT_TRUE(f.ran.isEmpty());
    EXPECT_EQ(f.channel.chunkBuffer(), command);
    // An end runs the buffer as if it had arrived as one whole command text, so the same
    // panel-then-开钱箱 order applies.
    f.channel.processCommandText(QStringLiteral("cmd_end"));
    EXPECT_EQ(f.ran, (QStringList{Panel, QStringLiteral("开钱箱")}));
    EXPECT_EQ(f.channel.chunkBuffer(), command); // taking the content keeps it
    // The buffer was kept, so a second end runs the same command again and 开钱箱 is counted twice.
    f.channel.processCommandText(QStringLiteral("cmd_end"));
    EXPECT_EQ(f.ran.count(QStringLiteral("开钱箱")), 2);
}

TEST(DialogFraming, WholeCommandLeavesTheBufferAlone)
{
    Fixture f;
    // A chunk without a preceding begin still appends, to the empty starting buffer.
    f.channel.processCommandText(QStringLiteral("cmd_list=abc"));
    // A whole command is handled straight from its own text, neither reading nor clearing the
    // buffer.
    f.channel.processCommandText(QStringLiteral(R"(cmd_body={"cmd":"开钱箱"})"));
    EXPECT_EQ(f.ran.count(QStringLiteral("开钱箱")), 1);
    EXPECT_EQ(f.channel.chunkBuffer(), QStringLiteral("abc"));
}

TEST(DialogFraming, ChunkTestComesFirstButIsNotMadeOnTheBuffer)
{
    Fixture f;
    const QString json = QStringLiteral(R"({"cmd":"开钱箱","note":"cmd_list=x"})");
    // A whole command whose JSON holds "cmd_list=" is taken as a chunk.
    f.channel.processCommandText(QStringLiteral("cmd_begin"));
    // The chunk check looks for "cmd_list=" anywhere in the text and comes before the "cmd_body="
    // check. This text is therefore cut and appended instead of run.
    f.channel.processCommandText(QStringLiteral("cmd_body=") + json);
    EXPECT_TRUE(f.ran.isEmpty());
    EXPECT_EQ(f.channel.chunkBuffer(), json); // its text from the tenth character on
    // The same JSON in chunks runs normally.
    f.channel.processCommandText(QStringLiteral("cmd_begin"));
    // Here the "cmd_list=" inside the JSON sits in the buffer, and the end does not repeat the
    // chunk check on the buffer, so the command runs.
    f.channel.processCommandText(QStringLiteral("cmd_list=cmd_body=") + json);
    f.channel.processCommandText(QStringLiteral("cmd_end"));
    EXPECT_EQ(f.ran.count(QStringLiteral("开钱箱")), 1);
}

TEST(DialogFraming, CutAlwaysDropsTheFirstNineCharacters)
{
    Fixture f;
    f.channel.processCommandText(QStringLiteral("cmd_begin"));
    // Not at the start but contained, so it counts as a chunk; dropping the first nine characters
    // "xcmd_list" leaves "=abc".
    f.channel.processCommandText(QStringLiteral("xcmd_list=abc"));
    EXPECT_EQ(f.channel.chunkBuffer(), QStringLiteral("=abc"));
    f.channel.processCommandText(QStringLiteral("cmd_list=def"));
    EXPECT_EQ(f.channel.chunkBuffer(), QStringLiteral("=abcdef")); // no begin: appended
}

TEST(DialogFraming, OtherTextsGoToTheMessageBox)
{
    Fixture f;
    // Framing texts match exactly and case-sensitively: a trailing space or newline, other
    // capitalisation and the empty string are all plain texts.
    const QStringList plain = {QStringLiteral("你好"),        QStringLiteral("CMD_BEGIN"),
                               QStringLiteral("cmd_begin "),  QStringLiteral("cmd_end\n"),
                               QStringLiteral("Cmd_Body={}"), QString()};
    for (const QString& t : plain)
        f.channel.processCommandText(t);
    // Each plain text reaches the box unchanged and in arrival order.
    EXPECT_EQ(f.boxes, plain);
    EXPECT_TRUE(f.ran.isEmpty());
}

TEST(DialogFraming, EndWithoutACommandShowsTheBuffer)
{
    Fixture f;
    f.channel.processCommandText(QStringLiteral("cmd_begin"));
    // The buffer is empty and is not a command text, so the end shows it, which is the empty
    // string.
    f.channel.processCommandText(QStringLiteral("cmd_end"));
    f.channel.processCommandText(QStringLiteral("cmd_list=just text"));
    // "just text" lacks the "cmd_body=" prefix, so the end shows the buffer instead of running it.
    f.channel.processCommandText(QStringLiteral("cmd_end"));
    EXPECT_EQ(f.boxes, (QStringList{QString(), QStringLiteral("just text")}));
}

TEST(DialogFraming, TextsFromAnotherProgramOpenNoBox)
{
    Fixture f;
    using Outcome = DialogChannel::Outcome;
    const auto program = DialogChannel::Source::Program;
    // With Source::Program the outcome is returned and nothing is shown; a text that the default
    // source would put in a box is only reported as NotACommand.
    EXPECT_EQ(f.channel.processCommandText(QStringLiteral("你好"), program), Outcome::NotACommand);
    // An end over the empty buffer is likewise not a command.
    EXPECT_EQ(f.channel.processCommandText(QStringLiteral("cmd_end"), program),
              Outcome::NotACommand);
    EXPECT_TRUE(f.boxes.isEmpty());
    // What each framing text became.
    EXPECT_EQ(f.channel.processCommandText(QStringLiteral("cmd_begin"), program), Outcome::Cleared);
    EXPECT_EQ(f.channel.processCommandText(QStringLiteral("cmd_list=x"), program),
              Outcome::Appended);
    // Both the cut-short JSON and the array below count as Malformed, matching the dispatch cases
    // where neither ran anything.
    EXPECT_EQ(f.channel.processCommandText(QStringLiteral("cmd_body={\"cmd\""), program),
              Outcome::Malformed);
    EXPECT_EQ(f.channel.processCommandText(QStringLiteral("cmd_body=[]"), program),
              Outcome::Malformed);
    EXPECT_EQ(f.channel.processCommandText(QStringLiteral(R"(cmd_body={"cmd":"开钱箱"})"), program),
              Outcome::Ran);
}

TEST(DialogFraming, ChunksPastTheLimitDropTheCommandUntilTheNextBegin)
{
    Fixture f;
    using Outcome = DialogChannel::Outcome;
    // The limit counts UTF-8 bytes of the appended content, after the nine-character prefix is
    // cut.
    f.channel.setChunkLimit(30);
    const QString command = QStringLiteral(R"(cmd_body={"cmd":"开钱箱"})"); // 28 bytes
    f.channel.processCommandText(QStringLiteral("cmd_begin"));
    EXPECT_EQ(f.channel.processCommandText(QStringLiteral("cmd_list=") + command.left(12)),
              Outcome::Appended);
    // 12 bytes are already held, and 16 more bytes plus "xyz" make 31, which is past 30. The
    // buffer is emptied and the command is marked overflowed.
    EXPECT_EQ(f.channel.processCommandText(QStringLiteral("cmd_list=") + command.mid(12) + "xyz"),
              Outcome::Overflow);
    EXPECT_TRUE(f.channel.chunkBuffer().isEmpty());
    // The rest of the command and its end are refused, never run cut short.
    EXPECT_EQ(f.channel.processCommandText(QStringLiteral("cmd_list=}")), Outcome::Overflow);
    EXPECT_EQ(f.channel.processCommandText(QStringLiteral("cmd_end")), Outcome::Overflow);
    EXPECT_TRUE(f.ran.isEmpty());
    EXPECT_TRUE(f.boxes.isEmpty());
    // Exactly at the limit is within it.
    f.channel.processCommandText(QStringLiteral("cmd_begin"));
    // 28 bytes plus "{}" is exactly 30, which is accepted.
    EXPECT_EQ(f.channel.processCommandText(QStringLiteral("cmd_list=") + command + "{}"),
              Outcome::Appended);
    f.channel.processCommandText(QStringLiteral("cmd_begin"));
    f.channel.processCommandText(QStringLiteral("cmd_list=") + command);
    // 28 bytes is under the limit, so the end runs it normally.
    EXPECT_EQ(f.channel.processCommandText(QStringLiteral("cmd_end")), Outcome::Ran);
    EXPECT_EQ(f.ran.count(QStringLiteral("开钱箱")), 1);
}

TEST(DialogFraming, FailureInsideACommandIsDropped)
{
    test::RecordingPage page;
    DialogChannel channel(page);
    QStringList seen;
    // The panel-text step is recorded bare here, and the hint is ignored.
    channel.bindPanelText([&](const QString& t) { seen << t; }, [](const QString&) {});
    channel.setMessageBox([&](const QString& t) { seen << QStringLiteral("box:") + t; });
    channel.bind(bridge::cmd::Download,
                 [](const JsonCommand&) { throw std::runtime_error("boom"); });
    // The panel step runs before 下载 and records "a"; the handler's exception is then swallowed
    // without reaching the message box.
    channel.processCommandText(QStringLiteral(R"(cmd_body={"cmd":"下载","文本框赋值":"a"})"));
    // The panel step stays done; nothing is shown.
    EXPECT_EQ(seen, QStringList{QStringLiteral("a")});
}

TEST(DialogChannel, MembersAreReadByExactName)
{
    test::RecordingPage page;
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(
        R"({"键":"值","Key":"K","n":1,"o":{},"a":[],"b":false,"z":null})");
    // JsonCommand reads members from this parsed object; the page is only passed along.
    JsonCommand c(j, page);
    EXPECT_EQ(c.str("键"), QStringLiteral("值"));
    // Member names are case-sensitive: "key" does not find "Key".
    EXPECT_EQ(c.str("key"), QString());
    // An absent member reads as an empty string instead of throwing.
    EXPECT_EQ(c.str("absent"), QString());
    // Every non-string value, null included, throws MemberTypeError instead of being converted.
    for (const char* m : {"n", "o", "a", "b", "z"})
        EXPECT_THROW(c.str(m), bridge::MemberTypeError) << m;
}

TEST(DialogChannel, BindRefusesUnknownAndDoubleNames)
{
    test::RecordingPage page;
    DialogChannel channel(page);
    // Only names in the command list can be bound; "exec" is refused.
    EXPECT_THROW(channel.bind(QStringLiteral("exec"), [](const JsonCommand&) {}),
                 std::invalid_argument);
    // bindMember accepts only the four member-step names, so 标题 is refused.
    EXPECT_THROW(channel.bindMember("标题", [](const QString&, const JsonCommand&) {}),
                 std::invalid_argument);
    channel.bind(bridge::cmd::Copy, [](const JsonCommand&) {});
    EXPECT_THROW(channel.bind(bridge::cmd::Copy, [](const JsonCommand&) {}), std::invalid_argument);
}

// Not a timing test: a 10 MB chunked command must complete and hand its whole text over.
TEST(DialogFraming, HugeChunkedCommandArrivesWhole)
{
    test::RecordingPage page;
    DialogChannel channel(page);
    QString seen;
    channel.bind(bridge::cmd::Copy, [&](const JsonCommand& c) { seen = c.str("内容"); });
    // 10 MiB of ASCII 'x'. No setChunkLimit call is made, so this passing shows the default limit
    // admits it.
    const QString content(10 * 1024 * 1024, QLatin1Char('x'));
    const QString whole =
        QStringLiteral(R"(cmd_body={"cmd":"复制","内容":")") + content + QStringLiteral("\"}");
    channel.processCommandText(QStringLiteral("cmd_begin"));
    // Steps of 10000 characters; mid makes the final chunk shorter, so the whole text is sent once
    // with no gaps.
    for (qsizetype i = 0; i < whole.size(); i += 10000)
        channel.processCommandText(QStringLiteral("cmd_list=") + whole.mid(i, 10000));
    channel.processCommandText(QStringLiteral("cmd_end"));
    // Comparing sizes first gives a short failure message before the large string comparison.
    EXPECT_EQ(seen.size(), content.size());
    EXPECT_EQ(seen, content);
}

} // namespace
