/*
 * Supplies the fixed two-byte PINGREQ packet, which has no body.
 */
#include "mqtt/codec/ping.h"

namespace posshell::mqtt::codec {

QByteArray encodePingReq()
{
    return QByteArray("\xC0\x00", 2);
}

} // namespace posshell::mqtt::codec
