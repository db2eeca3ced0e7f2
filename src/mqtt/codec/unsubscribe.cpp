/*
 * Builds single-topic UNSUBSCRIBE packets and reads the identifier back from UNSUBACK.
 */
#include "mqtt/codec/unsubscribe.h"

namespace posshell::mqtt::codec {

Result encodeUnsubscribe(quint16 messageId, const QString& topic, QByteArray& out)
{
    // 0 is refused; nextMessageId never produces it.
    if (messageId == 0)
        return Result::OutOfRange;
    QByteArray rest;
    appendUint16(rest, messageId);
    if (Result r = appendText(rest, gbkBytes(topic)); r != Result::Ok)
        return r;
    // Uses the same 0x02 flags as SUBSCRIBE; no QoS byte follows the topic.
    return buildPacket(quint8((Unsubscribe << 4) | 0x02), rest, out);
}

Result parseUnsubAck(const TMQTTMessage& packet, quint16& messageId)
{
    // Only the identifier is read; any further bytes are ignored.
    return readUint16(packet.body, 0, messageId);
}

} // namespace posshell::mqtt::codec
