#pragma once
// UNSUBSCRIBE of one topic and its UNSUBACK.

#include "mqtt/codec/packet.h"

#include <QString>

namespace posshell::mqtt::codec {

// Builds UNSUBSCRIBE (first byte 0xA2) into out; the topic is sent as GBK bytes.
// Returns Ok; OutOfRange for message identifier 0; TextTooLong when the topic is longer than
// 65535 GBK bytes. out is set only on Ok.
Result encodeUnsubscribe(quint16 messageId, const QString& topic, QByteArray& out);

// Reads the identifier of an UNSUBACK.
// Returns Ok, or Truncated when fewer than two bytes follow the fixed header.
Result parseUnsubAck(const TMQTTMessage& packet, quint16& messageId);

} // namespace posshell::mqtt::codec
