// The text forms of the local servers: form encoding, parameter decoding, the page's scripts.
#include "net/command_server.h"
#include "net/downloads.h"
#include "net/form_encoding.h"
#include "net/relay_server.h"

#include <gtest/gtest.h>

using namespace posshell::net;

// Each input goes through pageValue and must come out form-encoded with lowercase hex: a space
// becomes '+', the listed punctuation passes unescaped, and '&', '=', '/', '+' and '~' are
// percent-escaped.
TEST(FormEncoding, PageValues)
{
    const struct {
        QByteArray in, out;
    } cases[] = {
        {"abc", "abc"},
        {"a b", "a+b"},
        {"支付", "%e6%94%af%e4%bb%98"},
        {"@*._-$!'()", "@*._-$!'()"},
        {"a&b=c/d+e~", "a%26b%3dc%2fd%2be%7e"},
        {"\xff\xfe", ""}, // not UTF-8: empty
        {"😀", "%3f"},     // not in GBK: a question mark
    };
    // The input is streamed with each failure so the failing row can be identified.
    for (const auto& c : cases)
        EXPECT_EQ(pageValue(c.in), c.out) << c.in.toStdString();
}

// percentDecode turns '+' into a space and a valid %xx into its byte, but keeps as literal text a
// '%' that is not followed by two hex digits or that ends the input; "%00" yields a real NUL byte,
// so the expected value is built with an explicit length of two.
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

// In "body=a%26b&&flag&cmd_type=x=y" the empty piece between the two '&' is dropped, "flag"
// without '=' becomes a field with an empty value, and only the first '=' splits, leaving "x=y";
// %26 is decoded only after the split on '&', so "a&b" stays one value.
TEST(FormEncoding, FormBodyFields)
{
    const Params params = parseFormBody("body=a%26b&&flag&cmd_type=x=y");
    ASSERT_EQ(params.size(), 3u);
    EXPECT_EQ(params[0], Param("body", "a&b"));
    EXPECT_EQ(params[1], Param("flag", ""));
    EXPECT_EQ(params[2], Param("cmd_type", "x=y"));
}

// For GET a decoded '&' inside a value splits it into separate lines ("cmd=a", "b"), while POST
// keeps the value whole, and the method matches in any case.
TEST(DecodeRequestParams, Table)
{
    const struct {
        const char* method;
        Params params;
        bool result;
        QStringList lines;
    } cases[] = {
        {"GET", {{"cmd", "cmd_begin"}}, true, {"cmd=cmd_begin"}},
        {"get", {{"cmd", "a&b"}, {"x", "1"}}, true, {"cmd=a", "b", "x=1"}},
        {"POST", {{"cmd", "a&b"}, {"x", "1"}}, true, {"cmd=a&b", "x=1"}},
        {"GET", {{"cmd", "\xd6\xa7\xb8\xb6"}}, false, {}}, // GBK, not UTF-8
        {"GET", {}, false, {}},
        {"POST", {}, false, {}},
        {"PUT", {{"cmd", "x"}}, false, {}},
        {"GET", {{"cmd", "支付"}}, true, {"cmd=支付"}},
    };
    for (const auto& c : cases) {
        // The "stale" seed shows the call replaces the list in every row: it holds exactly the
        // expected lines on success and is empty on failure.
        QStringList lines{"stale"};
        EXPECT_EQ(DecodeRequestParams(c.method, c.params, lines, Utf8Encoding), c.result)
            << c.method;
        EXPECT_EQ(lines, c.lines) << c.method;
    }
}

TEST(DecodeRequestParams, CmdValueByNameInAnyCase)
{
    // The first line named cmd in any case wins and everything after its first '=' is returned, so
    // "cmd_list=abc" stays whole and the later "cmd=2" is ignored; with no such line the result is
    // empty.
    EXPECT_EQ(commandValue({"x=1", "CMD=cmd_list=abc", "cmd=2"}), "cmd_list=abc");
    EXPECT_EQ(commandValue({"x=1"}), "");
}

TEST(CommandHandler, RefusesWithoutParametersAndRepliesFixedTextOtherwise)
{
    QStringList ran;
    CommandRequestHandler handler([&](const QString& cmd) {
        ran << cmd;
        return true;
    });
    // With no parameters the request is refused with fixed text and the callback never runs; with
    // any parameter, even without cmd, the callback gets the cmd value (here empty) and the reply
    // is the fixed body served as text/html.
    HttpReply refused = handler.handle({"GET", "/", {}});
    EXPECT_EQ(QString::fromUtf8(refused.body),
              "请求无效，所有的请求编码必须为UTF-8格式，url里的所有参数值请做urlencode编码！");
    EXPECT_TRUE(ran.isEmpty());
    HttpReply ok = handler.handle({"GET", "/", {{"other", "1"}}});
    EXPECT_EQ(ok.body, R"(returnjson({ "code": "1","msg": "ok" }))");
    EXPECT_EQ(ok.contentType, "text/html");
    EXPECT_EQ(ran, QStringList{""});
}

TEST(RelayScript, ReturnThenVal)
{
    // Each [return] is replaced by the form-encoded reply and each [val] by the form-encoded body,
    // e.g. "ok 1" becomes "ok+1".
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
    // Backslashes in FullPath come out as forward slashes, and end_time is an empty string while
    // endTime is unset.
    EXPECT_EQ(qvDownScript(d), "qv_down({end_time:\"\",ReceivedBytes:1024,id:7,FullPath:\"C:/"
                               "Users/x/a.zip\",Url:\"http://127.0.0.1/a.zip\"});");
    d.endTime = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9));
    EXPECT_TRUE(qvDownScript(d).startsWith("qv_down({end_time:\"2024-03-05 14:07:09\","));
}
