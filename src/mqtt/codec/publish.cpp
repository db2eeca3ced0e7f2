/*
 * Encodes and reads QoS 0 PUBLISH packets. Outgoing topics go as GBK and payloads as UTF-8 ended
 * by a zero byte; received topic and payload are read as strict UTF-8.
 */
#include "mqtt/codec/publish.h"

#include "platform/textcodec.h"

namespace posshell::mqtt::codec {

QByteArray publishPayload(const QString& text)
{
    // An empty text sends no bytes at all, not a lone zero byte.
    if (text.isEmpty())
        return {};
    QByteArray bytes = text.toUtf8();
    bytes.append('\0');
    return bytes;
}

Result encodePublish(const QString& topic, const QString& payload, QByteArray& out)
{
    QByteArray rest;
    if (Result r = appendText(rest, gbkBytes(topic)); r != Result::Ok)
        return r;
    rest.append(publishPayload(payload));
    return buildPacket(quint8(Publish << 4), rest, out);
}

QString decodeUtf8Strict(const QByteArray& bytes)
{
    if (!platform::isValidUtf8(bytes))
        return {};
    return QString::fromUtf8(bytes);
}

Result parsePublish(const TMQTTMessage& packet, QString& topic, QString& payload)
{
    quint16 topicLength = 0;
    if (Result r = readUint16(packet.body, 0, topicLength); r != Result::Ok)
        return r;
    // body.size() - 2 is what follows the length field. For example, a 5-byte body with topic
    // length 4 leaves 3 bytes, which gives Truncated.
    if (packet.body.size() - 2 < topicLength)
        return Result::Truncated;
    topic = decodeUtf8Strict(packet.body.mid(2, topicLength));
    // Everything after the topic is taken as the payload, including any ending zero byte a peer
    // sent.
    payload = decodeUtf8Strict(packet.body.mid(2 + topicLength));
    return Result::Ok;
}

} // namespace posshell::mqtt::codec
