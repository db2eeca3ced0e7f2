#pragma once
// CONNACK: the broker's answer to CONNECT and the texts the page is shown for it.

#include "mqtt/codec/packet.h"

#include <QString>

namespace posshell::mqtt::codec {

// The text for a CONNACK too short to hold a return code.
inline const QString ConnAckOtherError = QStringLiteral("其他错误");

// Reads the return code (second byte of the variable header).
// Returns Ok, or Truncated when the packet has fewer than two bytes after the fixed header.
Result parseConnAck(const TMQTTMessage& packet, int& returnCode);

// The text for a return code: codes 0 to 5 have their texts, anything else the empty text.
QString connAckText(int returnCode);

} // namespace posshell::mqtt::codec
