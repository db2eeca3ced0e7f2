#pragma once
// The page's side of the MQTT client: the five console commands drive the one TShowMQTT, and
// its packet events reach the page as script calls.

#include "bridge/console_channel.h"
#include "bridge/page.h"
#include "mqtt/showmqtt.h"

#include <QObject>
#include <QString>

namespace posshell::mqtt {

// The script texts of the five page calls; topics, payloads and texts go in as script literals
// (bridge::escapeForScript): what the broker sends is never script.
QString connAckScript(const QString& text);
QString publishScript(const QString& topic, const QString& payload);
QString subAckScript(int messageId, int grantedQos);
QString unSubAckScript(int messageId);
QString pingScript();

// Owns the client; main thread only. The client's events reach the page through its command
// queue, after the command running when they arrive.
class MqttBridge {
public:
    explicit MqttBridge(bridge::Page& page) : page_(page) {}

    // "连接MQTT" (StartMQTTClient). Throws bridge::CommandError when "Port" is not a whole
    // number; the client then stays stopped with its old port.
    void connect(const bridge::ConsoleMessage& msg);
    // "推送MQTT": topic from "ClientID", payload from "Body". Throws MqttError for a packet
    // that cannot be built.
    void publish(const bridge::ConsoleMessage& msg);
    // "发送心跳MQTT".
    void ping(const bridge::ConsoleMessage& msg);
    // "订阅MQTT" / "取消订阅MQTT": the "Topic" field. Throw MqttError as publish does.
    void subscribe(const bridge::ConsoleMessage& msg);
    void unsubscribe(const bridge::ConsoleMessage& msg);

    TShowMQTT& client() { return client_; }

private:
    void attachHandlers();
    // Runs script in the page once the commands queued before it have ended.
    void toPage(QString script);

    bridge::Page& page_;
    QObject context_; // page calls not yet run go with the bridge
    TShowMQTT client_;
};

} // namespace posshell::mqtt
