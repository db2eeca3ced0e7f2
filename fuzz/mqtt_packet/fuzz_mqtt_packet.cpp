// Bytes from an MQTT broker: framed into packets as the client's reader frames them (header
// byte, one to four remaining-length bytes, body), each packet parsed by its type.

#include "fuzz_support.h"
#include "mqtt/codec/connack.h"
#include "mqtt/codec/publish.h"
#include "mqtt/codec/remaining_length.h"
#include "mqtt/codec/subscribe.h"
#include "mqtt/codec/unsubscribe.h"

using namespace posshell::mqtt;
namespace fuzz = posshell::fuzz;

namespace {

void parse(const codec::TMQTTMessage& packet)
{
    switch (packet.type()) {
    case codec::ConnAck: {
        int code = -1;
        if (codec::parseConnAck(packet, code) == codec::Result::Ok)
            (void)codec::connAckText(code);
        break;
    }
    case codec::Publish: {
        QString topic, payload;
        if (codec::parsePublish(packet, topic, payload) == codec::Result::Ok) {
            // What arrives can be sent on: a received topic re-encodes.
            QByteArray out;
            (void)codec::encodePublish(topic, payload, out);
        }
        break;
    }
    case codec::SubAck: {
        quint16 id = 0;
        int qos = 0;
        (void)codec::parseSubAck(packet, id, qos);
        break;
    }
    case codec::UnsubAck: {
        quint16 id = 0;
        (void)codec::parseUnsubAck(packet, id);
        break;
    }
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray in = fuzz::bytes(data, size);
    qsizetype pos = 0;
    while (pos < in.size()) {
        codec::TMQTTMessage packet;
        packet.header = static_cast<quint8>(in[pos++]);
        quint8 byte = 0;
        do {
            if (packet.remainingLength.size() == codec::MaxRemainingLengthBytes || pos >= in.size())
                return 0;
            byte = static_cast<quint8>(in[pos++]);
            packet.remainingLength.append(static_cast<char>(byte));
        } while (codec::continues(byte));
        quint32 length = 0;
        if (codec::decodeRemainingLength(packet.remainingLength, length) != codec::Result::Ok)
            return 0;
        // The encoding of the decoded length is the bytes it came from, or a shorter form.
        QByteArray again;
        if (codec::encodeRemainingLength(length, again) != codec::Result::Ok ||
            again.size() > packet.remainingLength.size())
            fuzz::fail();
        if (length > static_cast<quint64>(in.size() - pos))
            return 0;
        packet.body = in.mid(pos, length);
        pos += length;
        parse(packet);
    }
    return 0;
}
