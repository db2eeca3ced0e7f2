/*
 * Builds single-topic SUBSCRIBE packets, reads SUBACK, and steps the message identifier so it
 * never becomes 0.
 */
#include "mqtt/codec/subscribe.h"

namespace posshell::mqtt::codec {

quint16 nextMessageId(quint16 id)
{
    // 65535 wraps to 1, never to 0.
    return id >= 65535 ? 1 : static_cast<quint16>(id + 1);
}

Result encodeSubscribe(quint16 messageId, const QString& topic, QByteArray& out)
{
    if (messageId == 0)
        return Result::OutOfRange;
    QByteArray rest;
    appendUint16(rest, messageId);
    if (Result r = appendText(rest, gbkBytes(topic)); r != Result::Ok)
        return r;
    rest.append(char(0x00)); // requested QoS 0
    // The low bits 0x02 are the fixed flags MQTT requires on SUBSCRIBE, which gives first byte
    // 0x82.
    return buildPacket(quint8((Subscribe << 4) | 0x02), rest, out);
}

Result parseSubAck(const TMQTTMessage& packet, quint16& messageId, int& grantedQos)
{
    quint16 id = 0;
    if (Result r = readUint16(packet.body, 0, id); r != Result::Ok)
        return r;
    messageId = id;
    // A SUBACK holding only the identifier reports QoS 0. Only the first return code is read.
    grantedQos = packet.body.size() > 2 ? static_cast<quint8>(packet.body[2]) : 0;
    return Result::Ok;
}

} // namespace posshell::mqtt::codec
