#pragma once
// SUBSCRIBE of one topic at requested QoS 0, its SUBACK, and the message identifiers both
// SUBSCRIBE and UNSUBSCRIBE take.

#include "mqtt/codec/packet.h"

#include <QString>

namespace posshell::mqtt::codec {

// The identifier after id: 1..65535, then 1 again (0 is not a valid identifier).
quint16 nextMessageId(quint16 id);

// Builds SUBSCRIBE (first byte 0x82) into out; the topic is sent as GBK bytes.
// Returns Ok; OutOfRange for message identifier 0; TextTooLong when the topic is longer than
// 65535 GBK bytes. out is set only on Ok.
Result encodeSubscribe(quint16 messageId, const QString& topic, QByteArray& out);

// Reads a SUBACK: identifier from the first two bytes, granted QoS from the third byte or 0
// when there is none.
// Returns Ok, or Truncated when fewer than two bytes follow the fixed header.
Result parseSubAck(const TMQTTMessage& packet, quint16& messageId, int& grantedQos);

} // namespace posshell::mqtt::codec
