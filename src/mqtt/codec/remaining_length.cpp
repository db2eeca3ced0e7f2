/*
 * Encodes and decodes MQTT's remaining length, seven bits per byte with a continuation bit. The
 * four-byte limit is enforced in both directions.
 */
#include "mqtt/codec/remaining_length.h"

namespace posshell::mqtt::codec {

Result encodeRemainingLength(quint64 length, QByteArray& out)
{
    // Checked first, so out gains no bytes on failure.
    if (length > MaxRemainingLength)
        return Result::PacketTooLarge;
    // do-while, so zero still writes one byte. For example, 321 gives 321 % 128 = 65 with 2 left,
    // written as 0xC1, then 0x02.
    do {
        quint8 byte = length % 128;
        length /= 128;
        if (length > 0)
            byte |= 0x80;
        out.append(static_cast<char>(byte));
    } while (length > 0);
    return Result::Ok;
}

Result decodeRemainingLength(const QByteArray& bytes, quint32& length)
{
    if (bytes.isEmpty())
        return Result::Truncated;
    quint32 value = 0;
    quint32 multiplier = 1;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // A fifth byte is reached only when the fourth had its continuation bit.
        if (i >= MaxRemainingLengthBytes)
            return Result::RemainingLengthTooLong;
        const quint8 byte = static_cast<quint8>(bytes[i]);
        value += (byte & 0x7F) * multiplier;
        multiplier *= 128;
        if (!continues(byte)) {
            // The bytes must form exactly one length; any byte after the last length byte is
            // refused.
            if (i + 1 != bytes.size())
                return Result::OutOfRange; // bytes after the last length byte: not one length
            length = value;
            return Result::Ok;
        }
    }
    // Every byte had the continuation bit: four or more bytes is too long, fewer is cut short.
    return bytes.size() >= MaxRemainingLengthBytes ? Result::RemainingLengthTooLong
                                                   : Result::Truncated;
}

} // namespace posshell::mqtt::codec
