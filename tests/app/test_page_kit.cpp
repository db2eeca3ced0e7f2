// The page kit (page/posshell.js) in the real browser against the real main window: commands of
// both channels round-trip through its promises, a 1 MB dialog command arrives whole in chunks,
// a call the shell does not answer in time rejects without disturbing later calls, and calls in
// flight together each get their own answer.
#include "page_fixture.h"

#include "app/modules.h"
#include "bridge/protocol.h"
#include "bridge/textops.h"
#include "platform/inifile.h"
#include "platform/textcodec.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>

using posshell::test::PageFixture;
namespace bridge = posshell::bridge;

namespace {

// The page records how each call ended: "ok <answer as JSON>" or "err <error name>".
const QString Page = QStringLiteral(
    "<!DOCTYPE html><html><head><meta charset='utf-8'><script src='posshell.js'></script></head>"
    "<body>kit<script>var results = {};"
    "function run(name, p) {"
    "  p.then(function (v) { results[name] = 'ok ' + JSON.stringify(v); },"
    "         function (e) { results[name] = 'err ' + e.name; });"
    "}</script></body></html>");

class KitPage : public PageFixture {
protected:
    void SetUp() override
    {
        PageFixture::SetUp();
        qputenv("POSSHELL_REGISTRY", dir.filePath(QStringLiteral("registry.db")).toUtf8());
        ASSERT_TRUE(QFile::copy(QStringLiteral(POSSHELL_PAGE_KIT),
                                dir.filePath(QStringLiteral("posshell.js"))));
        openPage(Page);
        ASSERT_EQ(eval(QStringLiteral("typeof posshell.console")).toString(),
                  QStringLiteral("function"));
    }
    void TearDown() override
    {
        modules.reset();
        PageFixture::TearDown();
        qunsetenv("POSSHELL_REGISTRY");
    }

    void bindEveryModule() { modules = std::make_unique<posshell::app::ModuleSet>(*form); }

    // Starts the call the expression makes; returns its name.
    QString start(const QString& promise)
    {
        const QString name = QString::number(++calls);
        eval(QStringLiteral("run('%1', %2); 0").arg(name, promise));
        return name;
    }
    // Waits for the named call to end and tells how.
    QString outcome(const QString& name)
    {
        const QString key = QStringLiteral("results['%1']").arg(name);
        waitFor([&] { return eval(key + QStringLiteral(" !== undefined")).toBool(); }, 30000);
        return eval(QStringLiteral("String(%1)").arg(key)).toString();
    }
    QString call(const QString& promise) { return outcome(start(promise)); }

    // A JavaScript string literal of text.
    static QString js(const QString& text)
    {
        QString s = text;
        s.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
            .replace(QLatin1Char('\''), QLatin1String("\\'"));
        return QLatin1Char('\'') + s + QLatin1Char('\'');
    }

    std::unique_ptr<posshell::app::ModuleSet> modules;
    int calls = 0;
};

TEST_F(KitPage, CommandsOfBothChannelsRoundTrip)
{
    bindEveryModule();
    const QString ini = js(dir.filePath(QStringLiteral("kit.ini")));
    const QString text = js(dir.filePath(QStringLiteral("note.txt")));
    const QString db = js(dir.filePath(QStringLiteral("kit.db")));
    struct Case {
        QString promise;
        QString expected;
    };
    const Case cases[] = {
        {"posshell.console('reg_Write', {key: 'SOFTWARE\\\\posshell\\\\kit', name: 'n', "
         "val: '值 \"q\" \\'x\\' a=b'})",
         "ok \"1\""},
        {"posshell.console('reg_Read', {key: 'SOFTWARE\\\\posshell\\\\kit', name: 'n'})",
         "ok \"值 \\\"q\\\" 'x' a=b\""},
        {"posshell.console('reg_Read', {key: 'SOFTWARE\\\\posshell\\\\kit', name: 'none'})",
         "ok \"\""},
        {"posshell.dialog({cmd: '写DIY_ini', file: " + ini +
             ", '节点': '店', '键': 'k', "
             "'值': 'a=b;\"c\" cmd_list='})",
         "ok undefined"},
        {"posshell.dialog({cmd: '读DIY_ini', file: " + ini + ", '节点': '店', '键': 'k'})",
         "ok \"a=b;\\\"c\\\" cmd_list=\""},
        {"posshell.dialog({cmd: '写ini', '节点': '演示', '键': 'k', '值': 'he said \"hi\" \\\\ */ "
         "ok'})",
         "ok undefined"},
        {"posshell.dialog({cmd: '读ini', '节点': '演示', '键': 'k'})",
         "ok \"he said \\\"hi\\\" \\\\ */ ok\""},
        {"posshell.dialog({cmd: '终端', '设置终端号': 'T-7', '获取终端号': true})", "ok \"T-7\""},
        {"posshell.console('写入文件', {file: " + text + ", content: '第一行#13#10第二行'})",
         "ok \"success\""},
        {"posshell.console('读取文件', {file: " + text + "})", "ok \"第一行\\r\\n第二行\""},
        {"posshell.console('SQLite_Create', {Select_DB: 1, file_name: " + db + "})", "ok \"1\""},
        {"posshell.console('SQLite_GetTable', {Select_DB: '1', SQL: \"SELECT 'x=1' AS a\"})",
         "ok "
         "\"{\\\"data\\\":[{\\\"A\\\":\\\"x=1\\\"}],\\\"code\\\":1,\\\"msg\\\":\\\"success\\\"}\""},
        {"posshell.dialog({cmd: '复制', '内容': '合计 7.50'})", "ok \"\""},
        {"posshell.dialog({cmd: '打印记录', '每页': 5})",
         "ok \"{\\\"code\\\":1,\\\"total\\\":0,\\\"page\\\":1,\\\"size\\\":5,"
         "\\\"rows\\\":[]}\""},
        {"posshell.dialog({cmd: '重打印', '记录号': 7})", "ok \"001:no entry 7\""},
        {"posshell.dialog({cmd: '导出打印记录', '记录号': 7, savefile: " + text + "})",
         "ok \"-1\""},
        {"posshell.console('显示窗口')", "ok undefined"},
        // A dialog command the shell does not know still ends: the answer is "nothing".
        {"posshell.dialog({cmd: '未知'})", "ok undefined"},
        {"posshell.console('reg_Read', {'return': 'x'})", "err TypeError"},
        {"posshell.console('写入文件', {file: 'x', content: 'a\\r\\nb'})", "err TypeError"},
        {"posshell.dialog({cmd: '写ini', '值': {}})", "err TypeError"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call(c.promise).toStdString(), c.expected.toStdString())
            << c.promise.toStdString();

    QFile written(dir.filePath(QStringLiteral("note.txt")));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(posshell::platform::fromGbk(written.readAll()), QStringLiteral("第一行\r\n第二行"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("合计 7.50"));
}

TEST_F(KitPage, AOneMegabyteDialogCommandArrivesWholeInChunks)
{
    bindEveryModule();
    // Framing words, "=", quotes, backslashes, line breaks and a surrogate pair at every place
    // a chunk boundary can fall.
    eval(QStringLiteral("var piece = 'cmd_list=cmd_body=\"x\\\\y\"=\\r\\n😀收银', big = '';"
                        "while (big.length < 1048576) big += piece + big.length; 0"));
    const QString sent = eval(QStringLiteral("big")).toString();
    ASSERT_GE(sent.size(), 1048576);
    EXPECT_EQ(call(QStringLiteral("posshell.dialog({cmd: '复制', '内容': big})")),
              QStringLiteral("ok \"\""));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), sent);
    // It went in chunks: the chunk buffer holds the whole command.
    EXPECT_TRUE(form->dialogs().chunkBuffer().startsWith(QStringLiteral("cmd_body=")));
    EXPECT_GT(form->dialogs().chunkBuffer().size(), sent.size());

    // Small chunks of surrogate pairs: many boundaries fall inside a pair and move past it.
    EXPECT_EQ(call(QStringLiteral("(posshell.chunkSize = 16, posshell.dialog({cmd: '复制', "
                                  "'内容': '😀'.repeat(40) + 'a😀'}))")),
              QStringLiteral("ok \"\""));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("😀").repeated(40) + "a😀");
}

TEST_F(KitPage, ACallTheShellLeavesUnansweredRejectsAndItsLateAnswerIsDropped)
{
    // No modules: the test answers. The first "reg_Read" and the first end-of-command query are
    // kept unanswered until the page has seen the call time out; then they answer late.
    struct Held {
        QString tmpl;
        QString variable;
    };
    Held read, end;
    int reads = 0, ends = 0;
    form->console().bind(bridge::cmd::RegRead, [&](const bridge::ConsoleMessage& m) {
        if (++reads == 1)
            read = {m.returnTemplate(), m.variable()};
        else
            m.answer(QStringLiteral("fresh"));
    });
    form->console().bind(bridge::cmd::GetWindowMessageId, [&](const bridge::ConsoleMessage& m) {
        if (++ends == 1)
            end = {m.returnTemplate(), m.variable()};
        else
            m.answer(QStringLiteral("0"));
    });

    EXPECT_EQ(call(QStringLiteral("posshell.console('reg_Read', {key: 'k'}, {timeout: 300})")),
              QStringLiteral("err TimeoutError"));
    ASSERT_EQ(ends, 1);
    form->deliver(read.tmpl, QStringLiteral("late"), read.variable);
    form->deliver(end.tmpl, QStringLiteral("0"), end.variable);
    EXPECT_EQ(call(QStringLiteral("posshell.console('reg_Read', {key: 'k'})")),
              QStringLiteral("ok \"fresh\""));
    EXPECT_EQ(reads, 2);
    // No callback is left on window, the timed-out one included.
    EXPECT_EQ(eval(QStringLiteral("Object.keys(window).filter(function (k) {"
                                  " return k.indexOf('__posshell_cb') === 0; }).length")),
              QVariant(0));
    form->console().unbindAll();
}

TEST_F(KitPage, CallsInFlightTogetherEachGetTheirOwnAnswer)
{
    bindEveryModule();
    const QString writes = QStringLiteral(
        "Promise.all([1, 2, 3, 4, 5].map(function (i) {"
        "  return posshell.console('reg_Write', {key: 'SOFTWARE\\\\kit', name: 'n' + i, val: 'r' + "
        "i})"
        "    .then(function () { return posshell.dialog({cmd: '写ini', '节点': 's', '键': 'k' + i,"
        "                                                  '值': 'i' + i}); });"
        "}))");
    EXPECT_EQ(call(writes), QStringLiteral("ok [null,null,null,null,null]"));
    const QString reads = QStringLiteral(
        "Promise.all([5, 4, 3, 2, 1].map(function (i) {"
        "  return Promise.all([posshell.console('reg_Read', {key: 'SOFTWARE\\\\kit', name: 'n' + "
        "i}),"
        "                      posshell.dialog({cmd: '读ini', '节点': 's', '键': 'k' + i})]);"
        "}))");
    EXPECT_EQ(call(reads), QStringLiteral("ok [[\"r5\",\"i5\"],[\"r4\",\"i4\"],[\"r3\",\"i3\"],"
                                          "[\"r2\",\"i2\"],[\"r1\",\"i1\"]]"));
    EXPECT_EQ(eval(QStringLiteral("Object.keys(window).filter(function (k) {"
                                  " return k.indexOf('__posshell_cb') === 0; }).length")),
              QVariant(0));
}

} // namespace

TEST_F(KitPage, CopiesGoAsANumberAndAnAttackersStatusArrivesAsData)
{
    // No modules: the test plays "打印" and answers with a status quoting an attacker's text,
    // filled in the way the print command fills it.
    const QString status = QStringLiteral("003:x\"y'z\n}).x;window.pwned=1;(function(){//") +
                           QChar(0x2028) + QStringLiteral("window.pwned=2;`${window.pwned=3}`");
    QStringList copies;
    form->dialogs().bind(bridge::cmd::Print, [&](const bridge::JsonCommand& c) {
        copies << QString::fromStdString(c.json().value("Copies", nlohmann::ordered_json()).dump());
        c.page().runPageScript(bridge::replaceAll(c.str("事件_打印结束"), bridge::Page::Placeholder,
                                                  bridge::escapeForScript(status)));
    });
    form->console().bind(bridge::cmd::GetWindowMessageId,
                         [&](const bridge::ConsoleMessage& m) { m.answer(QStringLiteral("0")); });
    eval(QStringLiteral("window.pwned = 0; 0"));
    const QString answer = call(QStringLiteral("posshell.dialog({cmd: '打印', Copies: 2})"));
    ASSERT_TRUE(answer.startsWith(QLatin1String("ok "))) << answer.toStdString();
    const QJsonDocument got = QJsonDocument::fromJson("[" + answer.mid(3).toUtf8() + "]");
    EXPECT_EQ(got.array().at(0).toString(), status) << answer.toStdString();
    EXPECT_EQ(eval(QStringLiteral("window.pwned")).toInt(), 0);
    // A text stays a text; only numbers for Copies go as JSON numbers.
    EXPECT_EQ(call(QStringLiteral("posshell.dialog({cmd: '打印', Copies: '3'})")).left(3),
              QStringLiteral("ok "));
    EXPECT_EQ(call(QStringLiteral("posshell.dialog({cmd: '打印', Copies: NaN})")),
              QStringLiteral("err TypeError"));
    EXPECT_EQ(copies, (QStringList{QStringLiteral("2"), QStringLiteral("\"3\"")}));
    form->dialogs().unbindAll();
    form->console().unbindAll();
}
