// Frames a trusted page makes without a navigation. A srcdoc frame is of its creator's origin
// and commands the shell. A frame left at its first about:blank document, which a script then
// writes into, has no frame agent the shell can count on: it commands nothing. A data: frame is
// refused before it loads, and a sandboxed frame has an opaque origin: it commands nothing and
// never becomes the frame that answers go to.
#include "loopback_http.h"
#include "page_fixture.h"

#include "bridge/protocol.h"

using posshell::test::LoopbackHttp;
using posshell::test::PageFixture;
namespace bridge = posshell::bridge;
namespace cmd = posshell::bridge::cmd;

namespace {

const char* const Page = R"HTML(<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>
<script>
function say(who) { return "console.log('cmd=exec\\r\\ncommand_line=" + who + "\\r\\n')"; }
function frame(setup, next) {
  var f = document.createElement("iframe");
  setup(f);
  f.onload = function () { next(f); };
  document.body.appendChild(f);
}
function run() {
  frame(function (f) { f.srcdoc = "<script>" + say("srcdoc") + "</" + "script>"; }, function () {
  frame(function (f) {}, function (blank) {
    blank.contentWindow.eval(say("blank"));
  frame(function (f) {
    f.src = "data:text/html," + encodeURIComponent("<script>" + say("data") +
        ";history.replaceState(null,'','#data')</" + "script>");
  }, function () {
  frame(function (f) {
    f.sandbox = "allow-scripts";
    f.srcdoc = "<script>" + say("sandboxed") + ";history.replaceState(null,'','#s')</" + "script>";
  }, function () {
    console.log("cmd=exec\r\ncommand_line=END\r\n");
  }); }); }); });
}
</script></body></html>)HTML";

class FrameOrigins : public PageFixture {};

TEST_F(FrameOrigins, FramesWithoutNavigation)
{
    QStringList requests;
    LoopbackHttp server(requests);
    server.setPage(QStringLiteral("/index.html"), QString::fromUtf8(Page));
    const QString url = server.origin() + QStringLiteral("/index.html");
    createForm(url);
    QStringList ran;
    form->console().bind(cmd::Exec, [&](const bridge::ConsoleMessage& m) {
        ran << m.field(QStringLiteral("command_line"));
    });
    form->loadPage();
    ASSERT_TRUE(waitFor([&] { return form->scriptFrameUrl() == url; }));
    // The frame's report comes as its document is created, before the page's script has run.
    ASSERT_TRUE(waitForValue(QStringLiteral("typeof run"), QStringLiteral("function")));
    eval(QStringLiteral("run(); 0"));
    ASSERT_TRUE(waitFor([&] { return ran.contains(QStringLiteral("END")); }))
        << ran.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(ran, QStringList({QStringLiteral("srcdoc"), QStringLiteral("END")}));
    EXPECT_NE(form->scriptFrameUrl(), QStringLiteral("about:srcdoc#s"));
    EXPECT_TRUE(form->scriptFrameUrl().startsWith(QLatin1String("about:")))
        << form->scriptFrameUrl().toStdString();
}

} // namespace
