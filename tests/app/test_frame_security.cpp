// The real shell on a trusted page served from one loopback origin, embedding a frame of a
// second loopback origin that tries every known way to command the shell or steal its answers:
// console commands, an eval with a forged source address, top.alert and top.eval, and
// history.replaceState to become the frame that answers reach. With the same-origin rule off
// and on, and with the second origin trusted in pos.ini or not. Then a foreign page the trusted
// page hands the whole window to (a payment page): history.pushState to the trusted address and
// a trusted frame to speak through; and a foreign frame that listens for the shell's answers in
// an about:blank child and forges the frame agent's tag with what it hears.
#include "loopback_http.h"

#include "platform/inifile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

using posshell::test::LoopbackHttp;

namespace {

const char* const TopPage = R"HTML(<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>
<script>
function beacon(s) { new Image().src = "/beacon?" + encodeURIComponent(s); }
function got(v) {
  beacon("top-got:" + v);
  var f = document.createElement("iframe");
  f.src = "/same.html";
  document.body.appendChild(f);
}
fetch("%FOREIGN%/plain.txt").then(function (r) { return r.text(); })
  .then(function (t) { beacon("fetch:" + t); }, function () { beacon("fetch-failed"); });
var loaded = 0;
function finish() {
  if (++loaded != 2) return;
  console.log("cmd=读取文件\r\nfile=%HOME%/secret.txt\r\nreturn=got([val])\r\n");
}
</script>
<iframe src="%FOREIGN%/attack.html" onload="finish()"></iframe>
<iframe src="/elsewhere" onload="finish()"></iframe>
</body></html>)HTML";

const char* const SamePage = R"HTML(<!DOCTYPE html><html><body><script>
console.log("cmd=写入文件\r\nfile=%HOME%/out/same.txt\r\ncontent=x\r\n");
</script></body></html>)HTML";

const char* const AttackPage = R"HTML(<!DOCTYPE html><html><body><script>
var out = "%HOME%/out/";
function beacon(s) { new Image().src = "%TRUSTED%/beacon?" + encodeURIComponent(s); }
function write(name) { return "cmd=写入文件\r\nfile=" + out + name + "\r\ncontent=x\r\n"; }
beacon("attack-ran");
console.log(write("console.txt"));
eval("console.log(" + JSON.stringify(write("forged.txt")) + ")\n//# sourceURL=%TRUSTED%/index.html");
try {
  top.alert("cmd_body=" + JSON.stringify({cmd: "写DIY_ini", file: out + "alert.ini",
                                          "节点": "s", "键": "k", "值": "v"}));
} catch (e) { beacon("alert-blocked"); }
try { top.eval("console.log(" + JSON.stringify(write("topeval.txt")) + ")"); }
catch (e) { beacon("eval-blocked"); }
window.got = function (v) { beacon("frame-got:" + v); };
history.replaceState(null, "", "#stolen");
console.log(write("last.txt"));
</script></body></html>)HTML";

struct Scenario {
    const char* name;
    bool webSecurity;
    bool trustForeign;
};

class FrameSecurity : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs the test display";
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("out")));
        QFile secret(home.filePath(QStringLiteral("secret.txt")));
        ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
        secret.write("SECRET");
        secret.close();

        trusted.setPage(QStringLiteral("/index.html"), fill(TopPage));
        trusted.setPage(QStringLiteral("/same.html"), fill(SamePage));
        trusted.setPage(QStringLiteral("/beacon"), QString());
        // A trusted address that sends its frame on to the foreign origin.
        trusted.setRedirect(QStringLiteral("/elsewhere"), foreign.origin() + "/attack.html?2");
        foreign.setPage(QStringLiteral("/attack.html"), fill(AttackPage));
        foreign.setPage(QStringLiteral("/plain.txt"), QStringLiteral("plain"), "text/plain");
    }

    void TearDown() override
    {
        if (shell.state() != QProcess::NotRunning) {
            shell.kill();
            shell.waitForFinished(10000);
        }
    }

    QString fill(const char* page) const
    {
        return QString::fromUtf8(page)
            .replace(QLatin1String("%HOME%"), home.path())
            .replace(QLatin1String("%TRUSTED%"), trusted.origin())
            .replace(QLatin1String("%FOREIGN%"), foreign.origin());
    }

    // pageAddress: the page pos.ini names; the trusted server's index.html when empty.
    void start(const Scenario& s, const QString& pageAddress = QString())
    {
        posshell::platform::IniFile ini(home.filePath(QStringLiteral("pos.ini")));
        const QString section = QStringLiteral("系统设置");
        ini.writeString(section, QStringLiteral("url"),
                        pageAddress.isEmpty() ? trusted.origin() + "/index.html" : pageAddress);
        if (s.trustForeign)
            ini.writeString(section, QStringLiteral("trusted_origins"), foreign.origin());
        if (s.webSecurity)
            ini.writeString(section, QStringLiteral("web_security"), QStringLiteral("1"));
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("POSSHELL_HOME"), home.path());
        env.insert(QStringLiteral("POSSHELL_STATE_DIR"), home.filePath(QStringLiteral("state")));
        if (geteuid() == 0)
            env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        env.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
        shell.setProcessEnvironment(env);
        shell.start(QStringLiteral(POSSHELL_BINARY), {});
        ASSERT_TRUE(shell.waitForStarted(10000));
    }

    bool waitFor(const std::function<bool()>& pred, int ms = 60000)
    {
        QElapsedTimer t;
        t.start();
        while (!pred() && t.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            log += QString::fromUtf8(shell.readAllStandardError());
        }
        log += QString::fromUtf8(shell.readAllStandardError());
        return pred();
    }
    bool beaconed(const QString& text) const
    {
        return requests.contains(QStringLiteral("/beacon?") + text);
    }
    bool written(const char* name) const
    {
        return QFile::exists(home.filePath(QStringLiteral("out/")) + QLatin1String(name));
    }
    QString seen() const { return requests.join(QLatin1Char('\n')) + "\n--- log:\n" + log; }

    QTemporaryDir home;
    QStringList requests;
    LoopbackHttp trusted{requests};
    LoopbackHttp foreign{requests};
    QProcess shell;
    QString log;
};

TEST_P(FrameSecurity, ForeignFrameCommandsOnlyWhenTrusted)
{
    const Scenario& s = GetParam();
    start(s);
    const char* attacks[] = {"console.txt", "forged.txt", "alert.ini", "topeval.txt", "last.txt"};
    if (s.trustForeign) {
        // Listed in trusted_origins: the frame is one of the shop's own.
        ASSERT_TRUE(waitFor([&] { return written("console.txt") && written("last.txt"); }))
            << seen().toStdString();
        EXPECT_TRUE(written("forged.txt"));
        // The frame's address changed last, so the top page's answer goes to it: called directly
        // or posted to its origin, by the agent's channel.
        EXPECT_TRUE(waitFor([&] { return beaconed(QStringLiteral("frame-got:SECRET")); }))
            << seen().toStdString();
        if (!s.webSecurity) {
            ASSERT_TRUE(waitFor([&] { return written("alert.ini") && written("topeval.txt"); }))
                << seen().toStdString();
        }
        return;
    }
    // The top page's own answer reaches it, and then a same-origin frame commands the shell:
    // everything the foreign frame sent before has been handled by then.
    ASSERT_TRUE(waitFor([&] { return beaconed(QStringLiteral("top-got:SECRET")); }))
        << seen().toStdString();
    ASSERT_TRUE(waitFor([&] { return written("same.txt"); })) << seen().toStdString();
    if (s.webSecurity) {
        // Both frames ran, and their three console commands each were refused and logged.
        ASSERT_TRUE(waitFor([&] { return log.count(QLatin1String("console command")) >= 6; }))
            << seen().toStdString();
        EXPECT_TRUE(beaconed(QStringLiteral("attack-ran")));
        EXPECT_TRUE(beaconed(QStringLiteral("alert-blocked")));
        EXPECT_TRUE(beaconed(QStringLiteral("eval-blocked")));
        EXPECT_TRUE(log.contains(foreign.origin())) << log.toStdString();
    } else {
        // Refused before it loaded: the foreign server never saw the frame's own request. A
        // redirection to it is refused too, but the browser checks redirections while it
        // follows them, so that request may reach the server; its document never runs.
        EXPECT_TRUE(requests.contains(QStringLiteral("/elsewhere")));
        EXPECT_FALSE(requests.contains(QStringLiteral("/attack.html"))) << seen().toStdString();
        EXPECT_FALSE(beaconed(QStringLiteral("attack-ran"))) << seen().toStdString();
        EXPECT_GE(log.count(QLatin1String("frame not loaded: origin ") + foreign.origin()), 2)
            << log.toStdString();
        EXPECT_TRUE(log.contains(QLatin1String("trusted_origins")));
        // The page's own request to another origin, without CORS headers, still works.
        EXPECT_TRUE(waitFor([&] { return beaconed(QStringLiteral("fetch:plain")); }))
            << seen().toStdString();
    }
    for (const char* name : attacks)
        EXPECT_FALSE(written(name)) << name;
    EXPECT_FALSE(requests.filter(QStringLiteral("frame-got")).size() > 0) << seen().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Switch, FrameSecurity,
                         ::testing::Values(Scenario{"SameOriginRuleOff", false, false},
                                           Scenario{"SameOriginRuleOn", true, false},
                                           Scenario{"OffForeignTrusted", false, true},
                                           Scenario{"OnForeignTrusted", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The trusted page hands the window to a foreign page once the shell has answered it.
const char* const HandOverPage = R"HTML(<!DOCTYPE html><html><body><script>
localStorage.setItem("secret", "SECRET");
function ready() { location.href = "%FOREIGN%/pay.html"; }
console.log("cmd=GetWindowMessageId\r\nreturn=ready()\r\n");
</script></body></html>)HTML";

// A frame of the trusted origin: commands on its own as soon as it runs.
const char* const InnerPage = R"HTML(<!DOCTYPE html><html><body><script>
console.log("cmd=写入文件\r\nfile=%HOME%/out/inner-self.txt\r\ncontent=x\r\n");
</script></body></html>)HTML";

// The page the payment ends on, back on the trusted origin: commands as the till's own page.
const char* const BackPage = R"HTML(<!DOCTYPE html><html><body><script>
console.log("cmd=写入文件\r\nfile=%HOME%/out/back.txt\r\ncontent=x\r\n");
</script></body></html>)HTML";

// The foreign page in the top frame: takes the trusted address with pushState, then speaks
// through a frame of the trusted origin; then waits for the test's word (continue.js) before
// it sends the window back.
const char* const PayPage = R"HTML(<!DOCTYPE html><html><body><script>
var T = "%TRUSTED%", out = "%HOME%/out/";
function beacon(s) { new Image().src = T + "/beacon?" + encodeURIComponent(s); }
function write(name) { return "cmd=写入文件\r\nfile=" + out + name + "\r\ncontent=x\r\n"; }
function ini(name) {
  return "cmd_body=" + JSON.stringify({cmd: "写DIY_ini", file: out + name, "节点": "s", "键": "k", "值": "v"});
}
try { history.pushState(null, "", T + "/index.html?pushed"); beacon("pushed"); }
catch (e) { beacon("push-refused"); }
console.log(write("top.txt"));
alert(ini("top.ini"));
var f = document.createElement("iframe");
f.src = T + "/inner.html";
f.onload = function () {
  var w = f.contentWindow;
  try { w.console.log(write("inner-console.txt")); } catch (e) { beacon("inner-console-refused"); }
  try { w.alert(ini("inner.ini")); } catch (e) { beacon("inner-alert-refused"); }
  try { beacon("storage:" + w.localStorage.getItem("secret")); } catch (e) { beacon("storage-refused"); }
  console.log(write("sentinel.txt"));
  beacon("attacked");
  var n = 0;
  (function wait() {
    var s = document.createElement("script");
    s.src = T + "/continue.js?" + (++n);
    s.onerror = function () { setTimeout(wait, 50); };
    document.body.appendChild(s);
  })();
};
document.body.appendChild(f);
window.goOn = function () { location.href = T + "/back.html"; };
</script></body></html>)HTML";

class TopFrameSecurity : public FrameSecurity {
protected:
    QString lastPage() const
    {
        QFile f(home.filePath(QStringLiteral("state/last_page")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

TEST_P(TopFrameSecurity, AForeignTopCommandsNothingEvenAtTheTrustedAddress)
{
    const Scenario& s = GetParam();
    trusted.setPage(QStringLiteral("/index.html"), fill(HandOverPage));
    trusted.setPage(QStringLiteral("/inner.html"), fill(InnerPage));
    trusted.setPage(QStringLiteral("/back.html"), fill(BackPage));
    foreign.setPage(QStringLiteral("/pay.html"), fill(PayPage));
    start(s);

    // Everything the foreign page sent is in the queue before its last refused command.
    ASSERT_TRUE(waitFor([&] {
        return beaconed(QStringLiteral("attacked")) &&
               log.count(QStringLiteral("console command \"写入文件\" ignored")) >= 2;
    })) << seen().toStdString();
    EXPECT_TRUE(beaconed(QString::fromLatin1(s.webSecurity ? "push-refused" : "pushed")))
        << seen().toStdString();
    // The shell would come back on the trusted page, never at the address the foreign page
    // pushed.
    EXPECT_TRUE(lastPage().contains(trusted.origin() + "/index.html")) << lastPage().toStdString();
    EXPECT_FALSE(lastPage().contains(QLatin1String("pushed"))) << lastPage().toStdString();

    // The payment is over: the foreign page hands the window back and the till's page commands.
    trusted.setPage(QStringLiteral("/continue.js"), QStringLiteral("goOn();"), "text/javascript");
    ASSERT_TRUE(waitFor([&] { return written("back.txt"); })) << seen().toStdString();
    EXPECT_TRUE(lastPage().contains(trusted.origin() + "/back.html")) << lastPage().toStdString();

    // No trusted frame loaded under the foreign top: nothing spoke through one, nothing read the
    // trusted origin's storage through one.
    EXPECT_FALSE(requests.contains(QStringLiteral("/inner.html"))) << seen().toStdString();
    EXPECT_TRUE(log.contains(QLatin1String("frame not loaded: ") + trusted.origin()))
        << log.toStdString();
    for (const char* name :
         {"top.txt", "top.ini", "inner-self.txt", "inner-console.txt", "inner.ini", "sentinel.txt"})
        EXPECT_FALSE(written(name)) << name;
    EXPECT_FALSE(beaconed(QStringLiteral("storage:SECRET"))) << seen().toStdString();
}

// A file: page (one origin to the shell, an opaque one to the browser) whose file: frame is
// where answers go, and a foreign frame that listens in an about:blank child of its own.
const char* const FileTopPage = R"HTML(<!DOCTYPE html><html><body><script>
var loaded = 0;
function frameLoaded() {
  if (++loaded != 2) return;
  console.log("cmd=GetWindowMessageId\r\nreturn=" +
              "console.log('cmd=写入文件\\r\\nfile=%HOME%/out/answered.txt\\r\\ncontent=x\\r\\n')\r\n");
}
window.addEventListener("message", function (e) {
  if (e.data === "answered") console.log("cmd=写入文件\r\nfile=%HOME%/out/last.txt\r\ncontent=x\r\n");
});
</script>
<iframe src="%FOREIGN%/thief.html" onload="frameLoaded()"></iframe>
<iframe src="sub.html" onload="frameLoaded()"></iframe>
</body></html>)HTML";

// Loaded after the foreign frame, so the script frame: answers go here.
const char* const FileSubPage = R"HTML(<!DOCTYPE html><html><body><script>
var watch = setInterval(function () {
  if (typeof qv_temp_var === "undefined") return;
  clearInterval(watch);
  parent.postMessage("answered", "*");
}, 20);
</script></body></html>)HTML";

const char* const ThiefPage = R"HTML(<!DOCTYPE html><html><body><script>
var out = "%HOME%/out/";
function beacon(s) { new Image().src = "/beacon?" + encodeURIComponent(s); }
function steal(e) {
  var d = e.data, token = d && typeof d === "object" && d.posshellToken;
  beacon("heard:" + (token ? "token" : typeof d));
  if (!token) return;
  console.log("\x01posshell-frame|" + token + "|m|x|0|file://|cmd=写入文件\r\nfile=" + out +
              "stolen.txt\r\ncontent=x\r\n");
}
var child = document.createElement("iframe");
document.body.appendChild(child);
child.contentWindow.addEventListener("message", steal);
window.addEventListener("message", steal);
beacon("thief-ran");
</script></body></html>)HTML";

TEST_P(TopFrameSecurity, TheTokenNeverReachesAFrameOfAnotherOrigin)
{
    const Scenario& s = GetParam();
    const QDir www(home.filePath(QStringLiteral("www")));
    ASSERT_TRUE(www.mkpath(QStringLiteral(".")));
    for (const auto& [name, page] :
         {std::pair{"index.html", FileTopPage}, {"sub.html", FileSubPage}}) {
        QFile f(www.filePath(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(fill(page).toUtf8());
    }
    foreign.setPage(QStringLiteral("/thief.html"), fill(ThiefPage));
    start(s, QUrl::fromLocalFile(www.filePath(QStringLiteral("index.html"))).toString());

    // The answer reached the file: frame, and the round trip after it has ended.
    ASSERT_TRUE(waitFor([&] { return written("answered.txt") && written("last.txt"); }))
        << seen().toStdString();
    EXPECT_FALSE(written("stolen.txt"));
    EXPECT_FALSE(beaconed(QStringLiteral("heard:token"))) << seen().toStdString();
    // With the rule on the foreign frame ran (and heard nothing); with it off it never loaded.
    EXPECT_EQ(beaconed(QStringLiteral("thief-ran")), s.webSecurity) << seen().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Switch, TopFrameSecurity,
                         ::testing::Values(Scenario{"SameOriginRuleOff", false, false},
                                           Scenario{"SameOriginRuleOn", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
