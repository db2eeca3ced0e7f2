#pragma once
// MQTT's variable-length "remaining length": seven bits per byte, least significant group
// first, the high bit set on every byte but the last.

#include "mqtt/codec/packet.h"

namespace posshell::mqtt::codec {

// Appends the encoding of length to out (zero is the single byte 0x00).
// Returns Ok, or PacketTooLarge (out unchanged) when length > MaxRemainingLength.
Result encodeRemainingLength(quint64 length, QByteArray& out);

// Decodes a complete remaining length (exactly the bytes received for it).
// Returns Ok; Truncated when bytes is empty or its last byte still has the continuation bit;
// RemainingLengthTooLong when a continuation bit is set on the fourth byte; OutOfRange when
// bytes follow the last length byte. length is set only on Ok.
Result decodeRemainingLength(const QByteArray& bytes, quint32& length);

// True when the byte has the continuation bit, i.e. another length byte follows.
inline bool continues(quint8 byte)
{
    return (byte & 0x80) != 0;
}

} // namespace posshell::mqtt::codec
