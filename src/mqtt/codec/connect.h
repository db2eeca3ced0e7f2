#pragma once
// CONNECT: protocol "MQTT" level 4, user name and password always present, no will.

#include "mqtt/codec/packet.h"

#include <QString>

namespace posshell::mqtt::codec {

struct ConnectOptions {
    QString clientId;
    QString user;
    QString pwd;
    int keepAlive = 60; // seconds, 0..65535
    bool cleanSession = true;
};

// Connect flags: user name and password flags always set, clean session as asked.
inline constexpr quint8 ConnectFlagsClean = 0xC2;
inline constexpr quint8 ConnectFlagsKeep = 0xC0;

// Builds CONNECT into out. Client ID, user name and password are sent as GBK bytes.
// Returns Ok; OutOfRange when keepAlive is outside 0..65535; TextTooLong when one of the texts
// is longer than 65535 GBK bytes. out is set only on Ok.
Result encodeConnect(const ConnectOptions& options, QByteArray& out);

} // namespace posshell::mqtt::codec
