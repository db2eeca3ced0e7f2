// The MQTT bridge end to end: console commands from a real page, a real mosquitto, and the
// page functions called back in that page.
#include "page_fixture.h"

#include "../mqtt/broker.h"
#include "mqtt/module.h"
#include "support/test_environment.h"

using posshell::test::PageFixture;

namespace {

// Each MQTT_ callback the shell calls records itself in window.calls as "Name(arg1|arg2…)". cmd()
// turns an object into key=value lines ending in CR LF and logs them, which is how the page sends
// a console command to the shell.
const QString MqttPage = QStringLiteral(R"HTML(<!DOCTYPE html><html><head><meta charset='utf-8'>
<script>
window.calls = [];
function rec(name, args) { calls.push(name + "(" + Array.prototype.slice.call(args).join("|") + ")"); }
function MQTT_ConnAck() { rec("ConnAck", arguments); }
function MQTT_Publish() { rec("Publish", arguments); }
function MQTT_SubAck() { rec("SubAck", arguments); }
function MQTT_UnSubAck() { rec("UnSubAck", arguments); }
function MQTT_Ping() { rec("Ping", arguments); }
function cmd(fields) { var t = ""; for (var k in fields) t += k + "=" + fields[k] + "\r\n"; console.log(t); }
</script></head><body>mqtt</body></html>)HTML");

// The trailing underscore keeps the fixture's name apart from the MqttPage string above, which is
// in the same namespace.
class MqttPage_ : public PageFixture {};

TEST_F(MqttPage_, PageConnectsSubscribesAndReceives)
{
    posshell::test::mqtt::Broker broker;
    openPage(MqttPage);
    posshell::test::TestEnvironment env;
    posshell::mqtt::Module module;
    // Connects the module's commands to the form's console and dialog channels, so the page's
    // console.log commands reach it.
    env.bind(module, form->console(), form->dialogs(), *form);

    // The trailing "; 0" gives eval a plain number as its result instead of whatever the page
    // expression returns.
    eval(QStringLiteral("cmd({cmd: '连接MQTT', Host: '127.0.0.1', Port: '%1', ClientID: 'till-1', "
                        "keepAliveInterval: '60', CleanSession: '1'}); 0")
             .arg(broker.port()));
    // On failure, the message prints every callback recorded so far.
    ASSERT_TRUE(waitFor([&] {
        return eval(QStringLiteral("calls.join(';')"))
            .toString()
            .contains(QLatin1String("ConnAck("));
    })) << eval(QStringLiteral("calls.join(';')")).toString().toStdString();

    eval(QStringLiteral("cmd({cmd: '订阅MQTT', Topic: 'pos/till-1'}); 0"));
    ASSERT_TRUE(waitFor([&] {
        return eval(QStringLiteral("calls.join(';')"))
            .toString()
            .contains(QLatin1String("SubAck("));
    }));

    // Single quotes, a backslash and double quotes would each end or change a JavaScript string
    // literal if copied in unescaped. The check below expects "Publish(pos/till-1|payload)" with
    // the payload unchanged.
    const QByteArray payload = QStringLiteral("合计 '12.50'\\ \"现金\"").toUtf8();
    ASSERT_TRUE(
        posshell::test::mqtt::publish(broker.port(), QStringLiteral("pos/till-1"), payload));
    ASSERT_TRUE(waitFor([&] {
        return eval(QStringLiteral("calls.join(';')"))
            .toString()
            .contains(QLatin1String("Publish("));
    }));
    QString calls = eval(QStringLiteral("calls.join(';')")).toString();
    EXPECT_TRUE(calls.contains(QStringLiteral("Publish(pos/till-1|合计 '12.50'\\ \"现金\")")))
        << calls.toStdString();

    // A payload written to end the page's literal is data, and arrives exactly.
    eval(QStringLiteral("calls = []; window.pwned = 0; 0"));
    // Several ways out of a quoted literal in one payload: a quote, U+2028, a newline, a template
    // expression and a closing script tag. Each escape sets pwned to 1, 2 or 3, so a nonzero value
    // shows which one ran.
    const QString attack = QStringLiteral("');window.pwned=1;//") + QChar(0x2028) +
                           QStringLiteral("window.pwned=2;\n`${window.pwned=3}`</script>\r");
    ASSERT_TRUE(posshell::test::mqtt::publish(broker.port(), QStringLiteral("pos/till-1"),
                                              attack.toUtf8()));
    // calls was cleared above, so calls[0] is the answer to this publish.
    ASSERT_TRUE(waitFor([&] { return eval(QStringLiteral("calls.length")).toInt() > 0; }));
    EXPECT_EQ(eval(QStringLiteral("calls[0]")).toString(),
              QStringLiteral("Publish(pos/till-1|") + attack + QStringLiteral(")"));
    EXPECT_EQ(eval(QStringLiteral("window.pwned")).toInt(), 0);
}

} // namespace
