/*
 * Turns console commands into calls on the bridge's TShowMQTT and turns the client's packet events
 * into page script calls. connect writes every setting while the client is stopped, installs the
 * handlers and then starts it. Each handler builds a script text and posts it through toPage to
 * the page's command queue.
 */
#include "mqtt/mqtt_bridge.h"

#include "bridge/textops.h"
#include "mqtt/names.h"

namespace posshell::mqtt {

QString connAckScript(const QString& text)
{
    // Each string is escaped before it goes between the single quotes, so broker text stays inside
    // the literal.
    return pagefn::ConnAck + QLatin1String("('") + bridge::escapeForScript(text) +
           QLatin1String("')");
}

QString publishScript(const QString& topic, const QString& payload)
{
    return pagefn::Publish + QLatin1String("('") + bridge::escapeForScript(topic) +
           QLatin1String("','") + bridge::escapeForScript(payload) + QLatin1String("')");
}

QString subAckScript(int messageId, int grantedQos)
{
    return pagefn::SubAck + QStringLiteral("(%1,%2)").arg(messageId).arg(grantedQos);
}

QString unSubAckScript(int messageId)
{
    // The second argument is always 0; the granted-QoS slot of the UnSubAck event is ignored.
    return pagefn::UnSubAck + QStringLiteral("(%1,0)").arg(messageId);
}

QString pingScript()
{
    return pagefn::Ping + QLatin1String("()");
}

void MqttBridge::toPage(QString script)
{
    page_.commands().post(&context_,
                          [this, script = std::move(script)] { page_.runPageScript(script); });
}

void MqttBridge::attachHandlers()
{
    client_.OnConnAck = [this](QObject*, const QString& text) { toPage(connAckScript(text)); };
    client_.OnPublish = [this](QObject*, const QString& topic, const QString& payload) {
        toPage(publishScript(topic, payload));
    };
    client_.OnSubAckEvent = [this](QObject*, int id, int qos) { toPage(subAckScript(id, qos)); };
    client_.OnUnSubAckEvent = [this](QObject*, int id, int) { toPage(unSubAckScript(id)); };
    client_.OnPingRespEvent = [this](QObject*) { toPage(pingScript()); };
}

void MqttBridge::connect(const bridge::ConsoleMessage& msg)
{
    // Stopping first ends any connection or attempt still using the old settings before they are
    // changed.
    client_.setActive(false);
    client_.setCleanSession(msg.field(field::CleanSession) == QLatin1String("1"));
    client_.setClientID(msg.field(field::ClientID));
    client_.setHost(msg.field(field::Host));
    const QString portText = msg.field(field::Port);
    bool ok = false;
    const int port = portText.toInt(&ok);
    if (!ok)
        throw bridge::CommandError(
            QStringLiteral("'%1' is not a valid integer value").arg(portText));
    client_.setPort(port);
    client_.setUser(msg.field(field::User));
    client_.setPwd(msg.field(field::Pwd));
    int keepAlive = msg.field(field::KeepAliveInterval).toInt(&ok);
    // An unreadable, negative or too large keep-alive falls back to 60, so setKeepAliveInterval's
    // range check cannot throw; "70000" gives 60, and "0" stays 0.
    if (!ok || keepAlive < 0 || keepAlive > 65535)
        keepAlive = 60;
    client_.setKeepAliveInterval(keepAlive);
    // Handlers are set before setActive(true) because the client copies its five packet handlers
    // into the reader thread when that thread first starts.
    attachHandlers();
    client_.setActive(true);
}

void MqttBridge::publish(const bridge::ConsoleMessage& msg)
{
    client_.MQTTPublish(msg.field(field::ClientID), msg.field(field::Body));
}

void MqttBridge::ping(const bridge::ConsoleMessage&)
{
    client_.MQTTPing();
}

void MqttBridge::subscribe(const bridge::ConsoleMessage& msg)
{
    client_.MQTTSubscribe(msg.field(field::Topic));
}

void MqttBridge::unsubscribe(const bridge::ConsoleMessage& msg)
{
    client_.MQTTUnsubscribe(msg.field(field::Topic));
}

} // namespace posshell::mqtt
