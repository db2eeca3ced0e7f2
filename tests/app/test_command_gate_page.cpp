// One command at a time, from every source: while a command of the page waits in a nested loop
// ("cmd" waiting for a program, an open print preview), what another source brings for the page
// (a command-server request, a relay forward, an MQTT message, a scale block, a registered
// window message, a hot key) waits and reaches the page only after that command has ended.
// The real main window with every module bound; the sources are real peers on loopback.
#include "page_fixture.h"

#include "../mqtt/broker.h"
#include "app/modules.h"
#include "input/module.h"
#include "loopback_http.h"
#include "net/settings.h"
#include "platform/program_ini.h"
#include "platform/x11_windows.h"
#include "support/pty_pair.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTcpServer>
#include <QTimer>

#include <memory>

using posshell::test::PageFixture;

namespace {

// send() turns an object's fields into "key=value" lines ending in CR LF and logs them to the
// console; dlg() raises an alert of "cmd_body=" plus the JSON. The tests give every page command
// through one of these two. MQTT_SubAck sets subscribed, which prepare() waits for, and
// MQTT_Publish pushes 'source' onto window.log, whose order the test checks.
const QString GatePage = QStringLiteral(R"HTML(<!DOCTYPE html><html><head><meta charset='utf-8'>
<script>
window.log = [];
window.subscribed = false;
function send(f) { var t = ''; for (var k in f) t += k + '=' + f[k] + '\r\n'; console.log(t); }
function dlg(o) { alert('cmd_body=' + JSON.stringify(o)); }
function MQTT_ConnAck() {}
function MQTT_SubAck() { subscribed = true; }
function MQTT_Publish(topic, payload) { log.push('source'); }
</script></head><body>gate</body></html>)HTML");

// SetUp writes this to Report/shop/r58.rmf, the file the Preview holder names by FileID 'shop' and
// mb_file 'r58'.
const char* const ReceiptTemplate = R"(<report version="1">
  <page width="58" roll="true" margin-left="2" margin-right="2"/>
  <band type="ReportTitle" name="Title" height="8"><memo name="Shop" width="54" height="7">[_shop]</memo></band>
</report>)";

// Written as the command server's key in SetUp and sent by curl in the X-Command-Server-Key
// header, so the CommandServer source's requests carry the key the server was given.
const char* const CommandKey = "0123456789abcdef0123456789abcdef";

// Source lists the outside ways a request reaches the page; Holder lists the two commands that
// wait in a nested loop.
enum class Source { CommandServer, Relay, Mqtt, Scale, WindowMessage, HotKey };
enum class Holder { Program, Preview };

// Gives the part of the generated test name for a source, e.g. Holder::Preview with Source::Mqtt
// becomes "PreviewMqtt"; the final return is reached only for a value outside the enum.
const char* nameOf(Source s)
{
    switch (s) {
    case Source::CommandServer:
        return "CommandServer";
    case Source::Relay:
        return "Relay";
    case Source::Mqtt:
        return "Mqtt";
    case Source::Scale:
        return "Scale";
    case Source::WindowMessage:
        return "WindowMessage";
    case Source::HotKey:
        return "HotKey";
    }
    return "";
}

// Listening on port 0 lets the system pick an unused loopback port; the server closes when s
// leaves scope, so the port is free but unheld until the command server or relay binds it.
int freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

class CommandGate : public PageFixture,
                    public ::testing::WithParamInterface<std::tuple<Holder, Source>> {
protected:
    // Skips unless the platform is xcb with an X display, since the WindowMessage source
    // broadcasts through X11. The command server is switched on, with its port and key, in posIni
    // before the ModuleSet is built from *form.
    void SetUp() override
    {
        PageFixture::SetUp();
        if (QGuiApplication::platformName() != QLatin1String("xcb") ||
            !posshell::platform::x11::Display::instance())
            GTEST_SKIP() << "needs an X display";
        commandPort = freePort();
        openPage(GatePage);
        namespace setting = posshell::net::setting;
        form->posIni().writeString(posshell::platform::SettingsSection, setting::CommandServer,
                                   QStringLiteral("1"));
        form->posIni().writeString(posshell::platform::SettingsSection, setting::CommandServerPort,
                                   QString::number(commandPort));
        form->posIni().writeString(posshell::platform::SettingsSection, setting::CommandServerKey,
                                   QString::fromLatin1(CommandKey));
        modules = std::make_unique<posshell::app::ModuleSet>(*form);
        // Creates the template folder under the fixture's directory so the Preview holder's 打印
        // command finds r58.rmf.
        QDir().mkpath(dir.filePath(QStringLiteral("Report/shop")));
        QFile t(dir.filePath(QStringLiteral("Report/shop/r58.rmf")));
        ASSERT_TRUE(t.open(QIODevice::WriteOnly));
        t.write(ReceiptTemplate);
    }
    void TearDown() override
    {
        // Waits up to ten seconds for each curl started by trigger() and kills any still running,
        // then destroys the modules, built from *form, before the fixture's own teardown.
        for (auto& p : clients) {
            if (!p->waitForFinished(10000))
                p->kill();
        }
        modules.reset();
        PageFixture::TearDown();
    }

    // Appending "; 0" makes the script's value always 0 rather than whatever its last statement
    // returned.
    void run(const QString& js) { eval(js + QStringLiteral("; 0")); }

    // Readies the source so that one trigger brings one page call 'source'.
    void prepare(Source s)
    {
        // CommandServer needs nothing here: SetUp already enabled the server.
        switch (s) {
        case Source::CommandServer:
            break;
        case Source::Relay:
            // Relay: a loopback HTTP target serves /relay; the 启动服务器 command names it as 回传URL,
            // sets 接收事件 to log 'source', and listens on a fresh port that trigger() calls.
            target = std::make_unique<posshell::test::LoopbackHttp>(targetRequests);
            target->setPage(QStringLiteral("/relay"), QStringLiteral("ok"));
            relayPort = freePort();
            run(QStringLiteral("dlg({cmd: '启动服务器', '回传URL': '%1/relay', '接收事件': "
                               "\"log.push('source')\", '端口': '%2'})")
                    .arg(target->origin())
                    .arg(relayPort));
            break;
        case Source::Mqtt:
            // Mqtt: connects to a fresh broker, subscribes to gate/till, and waits for MQTT_SubAck
            // to set subscribed so the later publish comes after the subscription.
            broker = std::make_unique<posshell::test::mqtt::Broker>();
            run(QStringLiteral("send({cmd: '连接MQTT', Host: '127.0.0.1', Port: '%1', "
                               "ClientID: 'gate', CleanSession: '1'}); "
                               "send({cmd: '订阅MQTT', Topic: 'gate/till'})")
                    .arg(broker->port()));
            ASSERT_TRUE(waitForValue(QStringLiteral("subscribed"), true));
            break;
        case Source::Scale:
            ASSERT_TRUE(pty.ok());
            // The template is a member step after the connect command's end: a command of its
            // own.
            run(QStringLiteral("dlg({cmd: '连接电子秤', '串口': '%1'}); "
                               "dlg({cmd: 'x', '读电子秤': \"log.push('source')\"})")
                    .arg(pty.path()));
            break;
        case Source::WindowMessage: {
            // The process id in the name keeps test processes sharing one display apart; 'return'
            // sets window.num to the registered number, kept in messageNumber for trigger().
            const QString name =
                QStringLiteral("posshell gate %1").arg(QCoreApplication::applicationPid());
            run(QStringLiteral("send({cmd: 'RegisterWindowMessage', mes_id: '%1', WndProc: "
                               "\"log.push('source')\", 'return': 'num = [val]'})")
                    .arg(name));
            ASSERT_TRUE(
                waitFor([&] { return eval(QStringLiteral("window.num || 0")).toUInt() != 0; }));
            messageNumber = eval(QStringLiteral("num")).toUInt();
            break;
        }
        case Source::HotKey:
            // HotKey: waits until the input module's K_F2 action exists and is enabled, so
            // trigger() can fire it directly.
            run(QStringLiteral("dlg({cmd: '设置热键', K_F2: \"log.push('source')\"})"));
            ASSERT_TRUE(waitFor([&] {
                QAction* a = modules->find<posshell::input::Module>()->action("K_F2");
                return a && a->isEnabled();
            }));
            break;
        }
    }

    void trigger(Source s)
    {
        // Starts curl without waiting for it; the QProcess stays in clients so TearDown can reap
        // it.
        auto client = [&](const QString& url) {
            clients.push_back(std::make_unique<QProcess>());
            clients.back()->start(QStringLiteral("curl"),
                                  {QStringLiteral("-s"), QStringLiteral("-H"),
                                   QStringLiteral("X-Command-Server-Key: ") +
                                       QString::fromLatin1(CommandKey),
                                   url});
        };
        switch (s) {
        case Source::CommandServer:
            // The query carries a percent-encoded cmd_body JSON whose 获取终端号 field is the template,
            // so its quotes, braces and Chinese text survive in the URL.
            client(QStringLiteral("http://127.0.0.1:%1/?cmd=%2")
                       .arg(commandPort)
                       .arg(QString::fromLatin1(QUrl::toPercentEncoding(
                           QStringLiteral("cmd_body={\"cmd\":\"x\",\"获取终端号\":\"log.push('"
                                          "source')\"}")))));
            break;
        case Source::Relay:
            client(QStringLiteral("http://127.0.0.1:%1/?body=x").arg(relayPort));
            break;
        case Source::Mqtt:
            EXPECT_TRUE(posshell::test::mqtt::publish(broker->port(), QStringLiteral("gate/till"),
                                                      "12.50"));
            break;
        case Source::Scale:
            EXPECT_TRUE(pty.send("12.50\r\n"));
            break;
        case Source::WindowMessage:
            // Broadcasts the registered number, with parameter 0, through the X display.
            posshell::platform::x11::Display::instance()->broadcast(messageNumber, 0);
            break;
        case Source::HotKey:
            // Fires the action in process instead of pressing a key.
            modules->find<posshell::input::Module>()->action("K_F2")->trigger();
            break;
        }
    }

    // Starts the page command that waits in a nested loop; its answer logs 'cmd'.
    void startHolder(Holder h)
    {
        // sh touches 'started', then checks every 20 ms until 'go' exists; the command's return
        // logs 'cmd' only after sh exits.
        if (h == Holder::Program) {
            run(QStringLiteral("send({cmd: 'cmd', command_line: 'sh -c \"touch %1; while [ ! -e "
                               "%2 ]; do sleep 0.02; done\"', 'return': \"log.push('cmd')\"})")
                    .arg(dir.filePath(QStringLiteral("started")), goFile()));
        } else {
            // 打印 with 操作 预览 opens a modal preview; 事件_打印结束 logs 'cmd' once it ends.
            run(QStringLiteral("dlg({cmd: '打印', '操作': '预览', mb_file: 'r58', FileID: 'shop', "
                               "UserKEY: 'k', body: JSON.stringify({shop: 'gate'}), "
                               "'事件_打印结束': \"log.push('cmd')\"})"));
        }
    }
    // Program counts as waiting once 'started' exists; Preview once a modal widget is active.
    bool holderWaiting(Holder h)
    {
        if (h == Holder::Program)
            return QFile::exists(dir.filePath(QStringLiteral("started")));
        return QApplication::activeModalWidget() != nullptr;
    }
    void endHolder(Holder h)
    {
        // Opening 'go' for writing creates it, which ends sh's loop; for Preview the active modal
        // is closed.
        if (h == Holder::Program) {
            QFile go(goFile());
            go.open(QIODevice::WriteOnly);
        } else if (QWidget* w = QApplication::activeModalWidget()) {
            w->close();
        }
    }
    QString goFile() const { return dir.filePath(QStringLiteral("go")); }

    int commandPort = 0;
    int relayPort = 0;
    // Set by prepare() from window.num for the WindowMessage source; 0 otherwise.
    std::uint32_t messageNumber = 0;
    QStringList targetRequests;
    std::unique_ptr<posshell::test::LoopbackHttp> target;
    std::unique_ptr<posshell::test::mqtt::Broker> broker;
    posshell::test::PtyPair pty;
    // Each curl process lives here past trigger() until TearDown waits for it.
    std::vector<std::unique_ptr<QProcess>> clients;
    std::unique_ptr<posshell::app::ModuleSet> modules;
};

TEST_P(CommandGate, ASourceArrivingDuringAPageCommandIsHandledAfterIt)
{
    const auto [holder, source] = GetParam();
    ASSERT_NO_FATAL_FAILURE(prepare(source));
    // prepare() itself must log nothing, so the two entries checked below come from the holder and
    // the trigger alone.
    ASSERT_EQ(eval(QStringLiteral("log.length")).toInt(), 0);

    // The steps run from the event loop, which the waiting command keeps turning: wait until it
    // waits, bring the source, wait until what it brought is queued (or, without the queue, has
    // run), then let the command end.
    int step = 0;
    // Bounds step 1: if nothing is queued within 10 s, as when a source runs at once, the holder
    // is ended anyway and the order check decides.
    QElapsedTimer sinceTrigger;
    QTimer driver;
    // Ticks every 20 ms: step 0 triggers the source once the holder waits, step 1 ends the holder
    // once pending() > 0 or 10 s pass, step 2 stops the timer.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (step == 0 && holderWaiting(holder)) {
            trigger(source);
            sinceTrigger.start();
            step = 1;
        } else if (step == 1 &&
                   (form->commands().pending() > 0 || sinceTrigger.hasExpired(10000))) {
            endHolder(holder);
            step = 2;
            driver.stop();
        }
    });
    driver.start(20);
    // The driver is started first so that its ticks fire inside the holder's nested loop.
    startHolder(holder);
    ASSERT_TRUE(waitFor([&] { return step == 2; }, 60000));
    ASSERT_TRUE(waitFor([&] { return eval(QStringLiteral("log.length")).toInt() == 2; }));
    // "cmd,source" means the source reached the page after the command ended; had it run inside
    // the nested loop, the log would read "source,cmd".
    EXPECT_EQ(eval(QStringLiteral("log.join(',')")).toString(), QStringLiteral("cmd,source"));
}

// Combine makes 12 cases, 2 holders by 6 sources, named e.g. "ProgramHotKey".
INSTANTIATE_TEST_SUITE_P(
    EverySource, CommandGate,
    ::testing::Combine(::testing::Values(Holder::Program, Holder::Preview),
                       ::testing::Values(Source::CommandServer, Source::Relay, Source::Mqtt,
                                         Source::Scale, Source::WindowMessage, Source::HotKey)),
    [](const ::testing::TestParamInfo<std::tuple<Holder, Source>>& info) {
        return std::string(std::get<0>(info.param) == Holder::Program ? "Program" : "Preview") +
               nameOf(std::get<1>(info.param));
    });

} // namespace
