// The real shell on a trusted page served from one loopback origin, embedding a frame of a
// second loopback origin that tries every known way to command the shell or steal its answers:
// console commands, an eval with a forged source address, top.alert and top.eval, and
// history.replaceState to become the frame that answers reach. With the same-origin rule off
// and on, and with the second origin trusted in pos.ini or not.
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

        auto fill = [&](const char* page) {
            return QString::fromUtf8(page)
                .replace(QLatin1String("%HOME%"), home.path())
                .replace(QLatin1String("%TRUSTED%"), trusted.origin())
                .replace(QLatin1String("%FOREIGN%"), foreign.origin());
        };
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

    void start(const Scenario& s)
    {
        posshell::platform::IniFile ini(home.filePath(QStringLiteral("pos.ini")));
        const QString section = QStringLiteral("系统设置");
        ini.writeString(section, QStringLiteral("url"), trusted.origin() + "/index.html");
        if (s.trustForeign)
            ini.writeString(section, QStringLiteral("trusted_origins"), foreign.origin());
        if (s.webSecurity)
            ini.writeString(section, QStringLiteral("web_security"), QStringLiteral("1"));
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("POSSHELL_HOME"), home.path());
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

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
