#pragma once
// The MQTT client and its page bridge as one module: "连接MQTT", "推送MQTT", "发送心跳MQTT",
// "订阅MQTT" and "取消订阅MQTT".

#include "bridge/module.h"
#include "mqtt/mqtt_bridge.h"

#include <memory>

namespace posshell::mqtt {

// Owns the shell's one MQTT client.
class Module final : public bridge::Module {
public:
    void bind(bridge::Channels& channels, bridge::Page& page,
              const bridge::Environment& env) override;
    // Stops the client and its reader thread.
    void shutdown() override;

    MqttBridge& mqtt() { return *mqtt_; }

private:
    std::unique_ptr<MqttBridge> mqtt_;
};

} // namespace posshell::mqtt
