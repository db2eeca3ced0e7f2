#pragma once
// The parts every MQTT 3.1.1 packet shares: the packet as the reader holds it, the codec's
// return codes, and the two-byte length-prefixed field.

#include <QByteArray>
#include <QString>

namespace posshell::mqtt::codec {

// Return codes of every codec function. Ok is 0; every other code leaves the output untouched.
enum class Result {
    Ok = 0,
    TextTooLong,            // a text is longer than the 65535 bytes a two-byte length can hold
    PacketTooLarge,         // the remaining length would exceed MaxRemainingLength
    Truncated,              // the bytes end before the field they must hold
    RemainingLengthTooLong, // a remaining length that needs more than four bytes
    OutOfRange,             // a number outside its field (keep-alive, message identifier 0)
};

// A short English text for logs and for errors that reach the caller.
const char* describe(Result r);

// Packet types: the high four bits of the fixed-header byte.
enum PacketType : unsigned char {
    Connect = 1,
    ConnAck = 2,
    Publish = 3,
    Subscribe = 8,
    SubAck = 9,
    Unsubscribe = 10,
    UnsubAck = 11,
    PingReq = 12,
    PingResp = 13,
};

// The largest remaining length four bytes can encode.
inline constexpr quint32 MaxRemainingLength = 268435455;
inline constexpr int MaxRemainingLengthBytes = 4;
inline constexpr int MaxTextBytes = 65535;

// A received packet: the fixed-header byte, the remaining-length bytes exactly as received
// (one to four), and the remaining bytes (variable header and payload).
struct TMQTTMessage {
    quint8 header = 0;
    QByteArray remainingLength;
    QByteArray body;

    int type() const { return header >> 4; }
};

// Appends the two-byte big-endian length and the bytes.
// Returns Ok, or TextTooLong (out unchanged) when bytes holds more than MaxTextBytes.
Result appendText(QByteArray& out, const QByteArray& bytes);

// The GBK bytes of a text sent in a length-prefixed field (ASCII passes through unchanged).
QByteArray gbkBytes(const QString& text);

// Appends a two-byte big-endian number.
void appendUint16(QByteArray& out, quint16 value);

// Reads a two-byte big-endian number at pos. Returns Ok, or Truncated when fewer than two bytes
// are left.
Result readUint16(const QByteArray& bytes, qsizetype pos, quint16& value);

// Builds a whole packet: header byte, remaining length of rest, rest.
// Returns Ok, or PacketTooLarge (out unchanged) when rest is longer than MaxRemainingLength.
Result buildPacket(quint8 header, const QByteArray& rest, QByteArray& out);

} // namespace posshell::mqtt::codec
