/*
 * Holds the helpers the packet encoders share: length-prefixed texts, two-byte big-endian numbers,
 * GBK conversion, and assembly of a whole packet from header byte, remaining length and body. Each
 * helper that can fail returns a Result and leaves its output alone on failure.
 */
#include "mqtt/codec/packet.h"

#include "mqtt/codec/remaining_length.h"
#include "platform/textcodec.h"

namespace posshell::mqtt::codec {

const char* describe(Result r)
{
    switch (r) {
    case Result::Ok:
        return "ok";
    case Result::TextTooLong:
        return "text longer than 65535 bytes";
    case Result::PacketTooLarge:
        return "packet larger than 268435455 bytes";
    case Result::Truncated:
        return "packet truncated";
    case Result::RemainingLengthTooLong:
        return "remaining length longer than four bytes";
    case Result::OutOfRange:
        return "number out of range";
    }
    // Reached only for a value outside the enum's named codes, such as one cast from an int.
    return "unknown";
}

Result appendText(QByteArray& out, const QByteArray& bytes)
{
    // Checked before anything is appended, so out keeps its bytes on TextTooLong.
    if (bytes.size() > MaxTextBytes)
        return Result::TextTooLong;
    appendUint16(out, static_cast<quint16>(bytes.size()));
    out.append(bytes);
    return Result::Ok;
}

QByteArray gbkBytes(const QString& text)
{
    // Most topics are ASCII; they skip the converter, which costs more than the write.
    for (QChar c : text) {
        // One character at or above 0x80 sends the whole text through the converter. Otherwise
        // toLatin1 gives the plain ASCII bytes.
        if (c.unicode() >= 0x80)
            return platform::toGbk(text);
    }
    return text.toLatin1();
}

void appendUint16(QByteArray& out, quint16 value)
{
    // High byte first: 0x1234 becomes 0x12, then 0x34.
    out.append(static_cast<char>(value >> 8));
    out.append(static_cast<char>(value & 0xFF));
}

Result readUint16(const QByteArray& bytes, qsizetype pos, quint16& value)
{
    // bytes.size() - pos < 2 also rejects a pos at or past the end.
    if (pos < 0 || bytes.size() - pos < 2)
        return Result::Truncated;
    // Both bytes are cast to quint8 first, so 0xFF counts as 255, not -1, before the shift.
    value = static_cast<quint16>((static_cast<quint8>(bytes[pos]) << 8) |
                                 static_cast<quint8>(bytes[pos + 1]));
    return Result::Ok;
}

Result buildPacket(quint8 header, const QByteArray& rest, QByteArray& out)
{
    QByteArray length;
    if (Result r = encodeRemainingLength(static_cast<quint64>(rest.size()), length);
        r != Result::Ok)
        return r;
    // The packet is built in a local and moved into out only at the end, so an earlier failure
    // leaves out untouched.
    QByteArray packet;
    packet.reserve(1 + length.size() + rest.size());
    packet.append(static_cast<char>(header));
    packet.append(length);
    packet.append(rest);
    out = std::move(packet);
    return Result::Ok;
}

} // namespace posshell::mqtt::codec
