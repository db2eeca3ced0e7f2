/*
 * Connects the MQTT bridge to the console: bind creates the bridge for the page and registers one
 * handler per MQTT command, each calling its bridge method, and shutdown destroys the bridge.
 */
#include "mqtt/module.h"

#include "bridge/protocol.h"

namespace posshell::mqtt {

void Module::bind(bridge::Channels& channels, bridge::Page& page, const bridge::Environment&)
{
    mqtt_ = std::make_unique<MqttBridge>(page);
    using Method = void (MqttBridge::*)(const bridge::ConsoleMessage&);
    // All five methods share one signature, so one table of member pointers and one lambda shape
    // serve every command.
    const std::pair<const QString&, Method> commands[] = {
        {bridge::cmd::MqttConnect, &MqttBridge::connect},
        {bridge::cmd::MqttPublish, &MqttBridge::publish},
        {bridge::cmd::MqttPing, &MqttBridge::ping},
        {bridge::cmd::MqttSubscribe, &MqttBridge::subscribe},
        {bridge::cmd::MqttUnsubscribe, &MqttBridge::unsubscribe},
    };
    for (const auto& [name, method] : commands) {
        channels.console.bind(name, [this, method = method](const bridge::ConsoleMessage& msg) {
            ((*mqtt_).*method)(msg);
        });
    }
}

void Module::shutdown()
{
    // Destroying the bridge destroys its client, whose destructor stops and joins the reader
    // thread.
    mqtt_.reset();
}

} // namespace posshell::mqtt
