#pragma once
// PUBLISH at QoS 0 without retain: GBK topic, UTF-8 payload ended by one zero byte (the tills'
// peers expect it); received topics and payloads are read as UTF-8.

#include "mqtt/codec/packet.h"

#include <QString>

namespace posshell::mqtt::codec {

// The payload bytes sent for a text: its UTF-8 followed by one zero byte; empty for an empty
// text.
QByteArray publishPayload(const QString& text);

// Builds PUBLISH (first byte 0x30) into out.
// Returns Ok; TextTooLong when the topic is longer than 65535 GBK bytes; PacketTooLarge when
// the packet would exceed the largest remaining length. out is set only on Ok.
Result encodePublish(const QString& topic, const QString& payload, QByteArray& out);

// Reads topic and payload of a received PUBLISH. A packet identifier is not expected: at QoS
// above 0 its two bytes are read as the start of the payload. Bytes that are not well-formed
// UTF-8 give an empty text.
// Returns Ok, or Truncated when the packet has fewer than two bytes after the fixed header or
// the topic length runs past its end. topic and payload are set only on Ok.
Result parsePublish(const TMQTTMessage& packet, QString& topic, QString& payload);

// UTF-8 bytes to text; bytes that are not well-formed UTF-8 give the empty text.
QString decodeUtf8Strict(const QByteArray& bytes);

} // namespace posshell::mqtt::codec
