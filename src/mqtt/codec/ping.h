#pragma once
// PINGREQ, the keep-alive probe; its answer PINGRESP carries nothing to parse.

#include "mqtt/codec/packet.h"

namespace posshell::mqtt::codec {

// The two bytes of PINGREQ: 0xC0 0x00. Cannot fail.
QByteArray encodePingReq();

} // namespace posshell::mqtt::codec
