/*
 * Binds the five MQTT console commands to one MqttBridge, built here for the given page. Each
 * command's handler forwards the message to the matching MqttBridge member.
 */
#include "mqtt/bind.h"

#include "bridge/protocol.h"
#include "mqtt/mqtt_bridge.h"

#include <memory>

namespace posshell::mqtt {

void bindCommands(bridge::ConsoleChannel& channel, bridge::Page& page)
{
    // Shared by the five handlers so that the client's life is the channel's.
    auto mqtt = std::make_shared<MqttBridge>(page);
    using Method = void (MqttBridge::*)(const bridge::ConsoleMessage&);
    // Each pair ties a command name, held by reference to its bridge::cmd string, to the member
    // its handler calls.
    const std::pair<const QString&, Method> commands[] = {
        {bridge::cmd::MqttConnect, &MqttBridge::connect},
        {bridge::cmd::MqttPublish, &MqttBridge::publish},
        {bridge::cmd::MqttPing, &MqttBridge::ping},
        {bridge::cmd::MqttSubscribe, &MqttBridge::subscribe},
        {bridge::cmd::MqttUnsubscribe, &MqttBridge::unsubscribe},
    };
    // Each lambda holds its own copy of the shared pointer, so the bridge lives until the last
    // handler is gone; method is captured by value per command.
    for (const auto& [name, method] : commands)
        channel.bind(name,
                     [mqtt, method](const bridge::ConsoleMessage& msg) { ((*mqtt).*method)(msg); });
}

} // namespace posshell::mqtt
