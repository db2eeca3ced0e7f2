/*
 * Reads the return code from a CONNACK and maps codes 0 to 5 to the texts shown to the page.
 */
#include "mqtt/codec/connack.h"

#include <array>

namespace posshell::mqtt::codec {

Result parseConnAck(const TMQTTMessage& packet, int& returnCode)
{
    if (packet.body.size() < 2)
        return Result::Truncated;
    // body[0] holds the acknowledge flags, so the code is the second byte. The cast to quint8
    // keeps a byte such as 0x85 at 133, not negative.
    returnCode = static_cast<quint8>(packet.body[1]);
    return Result::Ok;
}

QString connAckText(int returnCode)
{
    static const std::array<QString, 6> texts = {
        QStringLiteral("连接已接受"),
        QStringLiteral("连接已拒绝，不支持的协议版本"),
        QStringLiteral("连接已拒绝，不合格的客户端标识符"),
        QStringLiteral("连接已拒绝，服务端不可用"),
        QStringLiteral("连接已拒绝，无效的用户名或密码"),
        QStringLiteral("连接已拒绝，未授权"),
    };
    // Negative codes and codes from 6 up give the empty text.
    if (returnCode < 0 || returnCode >= static_cast<int>(texts.size()))
        return {};
    return texts[static_cast<size_t>(returnCode)];
}

} // namespace posshell::mqtt::codec
