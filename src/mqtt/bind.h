#pragma once
// Start-up binding of the MQTT module.

#include "bridge/console_channel.h"
#include "bridge/page.h"

namespace posshell::mqtt {

// Binds "连接MQTT", "推送MQTT", "发送心跳MQTT", "订阅MQTT" and "取消订阅MQTT" into channel.
// Creates the shell's one MQTT client, owned by the five handlers together: it lives as long as
// the channel keeps them and is stopped when the channel is destroyed, which must happen on the
// main thread while the application object still exists. page must outlive the channel. Call
// once, on the main thread; a second call throws std::invalid_argument (names bound twice).
void bindCommands(bridge::ConsoleChannel& channel, bridge::Page& page);

} // namespace posshell::mqtt
