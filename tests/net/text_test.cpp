// The text forms of the local servers: form encoding, parameter decoding, the page's scripts.
#include "net/command_server.h"
#include "net/downloads.h"
#include "net/form_encoding.h"
#include "net/relay_server.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace posshell::net;

TEST(FormEncoding, PageValues)
{
    const struct {
        QByteArray in, out;
    } cases[] = {
        {"abc", "abc"},
        {"a b", "a+b"},
        {"支付", "%e6%94%af%e4%bb%98"},
        // Nothing that can end a quoted string or start code is left as it is.
        {"._@*-$!'()", "._%40%2a%2d%24%21%27%28%29"},
        {"a&b=c/d+e~", "a%26b%3dc%2fd%2be%7e"},
        {"\"`\\;<>\n\r\t", "%22%60%5c%3b%3c%3e%0a%0d%09"},
        {"\u2028\u2029", "%3f%3f"}, // not in GBK
        {"\xff\xfe", ""},           // not UTF-8: empty
        {"😀", "%3f"},               // not in GBK: a question mark
    };
    for (const auto& c : cases)
        EXPECT_EQ(pageValue(c.in), c.out) << c.in.toStdString();
}

TEST(FormEncoding, PercentDecodingKeepsWhatIsNotAnEscape)
{
    const struct {
        QByteArray in, out;
    } cases[] = {
        {"a+b%20c", "a b c"}, {"%zz", "%zz"},      {"100%", "100%"},
        {"%4", "%4"},         {"%e6%94%af", "支"}, {"%00x", QByteArray("\0x", 2)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(percentDecode(c.in), c.out) << c.in.toStdString();
}

TEST(FormEncoding, FormBodyFields)
{
    const Params params = parseFormBody("body=a%26b&&flag&cmd_type=x=y");
    ASSERT_EQ(params.size(), 3u);
    EXPECT_EQ(params[0], Param("body", "a&b"));
    EXPECT_EQ(params[1], Param("flag", ""));
    EXPECT_EQ(params[2], Param("cmd_type", "x=y"));
}

TEST(DecodeRequestParams, Table)
{
    const struct {
        const char* method;
        Params params;
        bool result;
        QStringList lines;
    } cases[] = {
        {"GET", {{"cmd", "cmd_begin"}}, true, {"cmd=cmd_begin"}},
        // An "&" decoded from a value stays in it.
        {"get", {{"cmd", "a&b"}, {"x", "1"}}, true, {"cmd=a&b", "x=1"}},
        // Every kind of line break ends a line; one at the end starts no empty line.
        {"GET", {{"cmd", "cmd_end\n"}}, true, {"cmd=cmd_end"}},
        {"GET", {{"cmd", "a\rb\r\nc\n\nd"}}, true, {"cmd=a", "b", "c", "", "d"}},
        {"POST", {{"cmd", "a&b"}, {"x", "1"}}, true, {"cmd=a&b", "x=1"}},
        {"GET", {{"cmd", "\xd6\xa7\xb8\xb6"}}, false, {}}, // GBK, not UTF-8
        {"GET", {}, false, {}},
        {"POST", {}, false, {}},
        {"PUT", {{"cmd", "x"}}, false, {}},
        {"GET", {{"cmd", "支付"}}, true, {"cmd=支付"}},
    };
    for (const auto& c : cases) {
        QStringList lines{"stale"};
        EXPECT_EQ(DecodeRequestParams(c.method, c.params, lines, Utf8Encoding), c.result)
            << c.method;
        EXPECT_EQ(lines, c.lines) << c.method;
    }
}

TEST(DecodeRequestParams, CmdValueByNameInAnyCase)
{
    EXPECT_EQ(commandValue({"x=1", "CMD=cmd_list=abc", "cmd=2"}), "cmd_list=abc");
    EXPECT_EQ(commandValue({"x=1"}), "");
}

TEST(CommandHandler, RefusesWithoutParametersAndRepliesFixedTextOtherwise)
{
    QStringList ran;
    CommandRequestHandler handler(
        "k", [](std::function<void()> fn, std::chrono::milliseconds) { fn(); },
        [&](const QString& cmd) {
            ran << cmd;
            return CommandRequestHandler::Outcome::Cleared;
        },
        {});
    const Params key{{"X-Command-Server-Key", "k"}};
    HttpReply refused = handler.handle({"GET", "/", {}, key});
    EXPECT_EQ(QString::fromUtf8(refused.body),
              "请求无效，所有的请求编码必须为UTF-8格式，url里的所有参数值请做urlencode编码！");
    EXPECT_TRUE(ran.isEmpty());
    HttpReply ok = handler.handle({"GET", "/", {{"other", "1"}}, key});
    EXPECT_EQ(ok.body, R"(returnjson({ "code": "1","msg": "ok" }))");
    EXPECT_EQ(ok.contentType, "text/html");
    EXPECT_EQ(ran, QStringList{""});
}

TEST(CommandHandler, RequestsAPageCouldSendOrWithoutTheKeyAreRefused)
{
    const QByteArray key = "0123456789abcdef";
    const struct {
        const char* what;
        Params headers;
        Params params;
        bool served;
    } cases[] = {
        {"key in the header", {{"x-command-server-key", key}}, {}, true},
        {"key as a field", {}, {{"command_server_key", key}}, true},
        {"typed into the address bar",
         {{"Sec-Fetch-Site", "none"}},
         {{"command_server_key", key}},
         true},
        {"no key", {}, {}, false},
        {"wrong key", {{"X-Command-Server-Key", "0123456789abcdeX"}}, {}, false},
        {"key cut short", {{"X-Command-Server-Key", "0123456789abcde"}}, {}, false},
        {"key too long", {{"X-Command-Server-Key", key + "0"}}, {}, false},
        {"empty key", {{"X-Command-Server-Key", ""}}, {}, false},
        {"form post of a page",
         {{"Origin", "http://attacker.example"}, {"X-Command-Server-Key", key}},
         {},
         false},
        {"opaque origin", {{"Origin", "null"}, {"X-Command-Server-Key", key}}, {}, false},
        {"img of a page",
         {{"Sec-Fetch-Site", "cross-site"}, {"X-Command-Server-Key", key}},
         {},
         false},
        {"same-site page",
         {{"Sec-Fetch-Site", "same-origin"}},
         {{"command_server_key", key}},
         false},
    };
    for (const auto& c : cases) {
        HttpRequest request{"GET", "/", c.params, c.headers};
        EXPECT_EQ(commandRefusal(request, key).isEmpty(), c.served) << c.what;
        // A server without a key serves nobody.
        EXPECT_FALSE(commandRefusal(request, "").isEmpty()) << c.what;
    }
}

TEST(HostAllowed, OnlyNamesOfThisMachine)
{
    const struct {
        QByteArray host;
        QString listen;
        bool allowed;
    } cases[] = {
        {"127.0.0.1:18", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.1.2.3:8000", "127.0.0.1", true},
        {"localhost:8000", "127.0.0.1", true},
        {"LocalHost.", "127.0.0.1", true},
        {"[::1]:8000", "127.0.0.1", true},
        {"::1", "127.0.0.1", true},
        {"attacker.example", "127.0.0.1", false},
        {"attacker.example:18", "127.0.0.1", false},
        {"127.0.0.1.attacker.example", "127.0.0.1", false},
        {"localhost.attacker.example", "127.0.0.1", false},
        {"2130706433", "127.0.0.1", false},
        {"", "127.0.0.1", false},
        {"[::1", "127.0.0.1", false},
        {"192.168.1.5:18", "127.0.0.1", false},
        {"192.168.1.5:18", "192.168.1.5", true},
        {"192.168.1.6:18", "192.168.1.5", false},
        {"192.168.1.6:18", "0.0.0.0", true},
        {"till.example:18", "0.0.0.0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hostAllowed(c.host, c.listen), c.allowed)
            << c.host.toStdString() << " on " << c.listen.toStdString();
}

TEST(RelayScript, AttackerTextStaysData)
{
    // A reply and a body built to close the template's quotes and call eval.
    const QByteArray attack = "'-eval(unescape('%61lert(1)'))-'\"+`${x}`//\u2028";
    const QString script = relayScript("onRelay('[val]','[return]')", attack, attack);
    const QString value = QString::fromLatin1(pageValue(attack));
    EXPECT_EQ(script, "onRelay('" + value + "','" + value + "')");
    for (const QChar c : value)
        EXPECT_TRUE(c.isLetterOrNumber() || QStringLiteral("%+._").contains(c))
            << script.toStdString();
}

TEST(RelayScript, ReturnThenVal)
{
    EXPECT_EQ(relayScript("on('[return]','[val]','[return]')", "ok 1", "支付"),
              "on('ok+1','%e6%94%af%e4%bb%98','ok+1')");
    // A reply containing the other placeholder is not filled in again.
    EXPECT_EQ(relayScript("f('[return]')", "[val]", "x"), "f('%5bval%5d')");
}

TEST(BrowserDownloads, QvDownText)
{
    BrowserDownload d;
    d.id = 7;
    d.receivedBytes = 1024;
    d.fullPath = "C:\\Users\\x\\a.zip";
    d.url = QUrl("http://127.0.0.1/a.zip");
    EXPECT_EQ(qvDownScript(d), "qv_down({end_time:\"\",ReceivedBytes:1024,id:7,FullPath:\"C:/"
                               "Users/x/a.zip\",Url:\"http://127.0.0.1/a.zip\"});");
    d.endTime = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9));
    EXPECT_TRUE(qvDownScript(d).startsWith("qv_down({end_time:\"2024-03-05 14:07:09\","));
}
