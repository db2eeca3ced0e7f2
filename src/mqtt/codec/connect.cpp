/*
 * Builds an MQTT 3.1.1 CONNECT packet from the options and rejects a keep-alive that two bytes
 * cannot hold.
 */
#include "mqtt/codec/connect.h"

namespace posshell::mqtt::codec {

Result encodeConnect(const ConnectOptions& options, QByteArray& out)
{
    // The range is checked before any bytes are built, so out is unchanged.
    if (options.keepAlive < 0 || options.keepAlive > 65535)
        return Result::OutOfRange;
    QByteArray rest;
    appendText(rest, QByteArrayLiteral("MQTT"));
    rest.append(char(0x04)); // protocol level 3.1.1
    rest.append(static_cast<char>(options.cleanSession ? ConnectFlagsClean : ConnectFlagsKeep));
    appendUint16(rest, static_cast<quint16>(options.keepAlive));
    // The three texts are written in this fixed order. Each is written even when empty, since the
    // flags always announce user name and password.
    for (const QString* text : {&options.clientId, &options.user, &options.pwd}) {
        if (Result r = appendText(rest, gbkBytes(*text)); r != Result::Ok)
            return r;
    }
    return buildPacket(quint8(Connect << 4), rest, out);
}

} // namespace posshell::mqtt::codec
