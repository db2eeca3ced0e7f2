#pragma once
// The page's MQTT vocabulary: the console commands' field names and the page functions the
// shell calls. The command names themselves live in bridge/protocol.h.

#include <QString>

namespace posshell::mqtt::field {
inline const QString ClientID = QStringLiteral("ClientID"); // "推送MQTT": the topic
inline const QString Host = QStringLiteral("Host");
inline const QString Port = QStringLiteral("Port");
inline const QString User = QStringLiteral("User");
inline const QString Pwd = QStringLiteral("Pwd");
inline const QString KeepAliveInterval = QStringLiteral("keepAliveInterval");
inline const QString CleanSession = QStringLiteral("CleanSession");
inline const QString Body = QStringLiteral("Body");
inline const QString Topic = QStringLiteral("Topic");
} // namespace posshell::mqtt::field

namespace posshell::mqtt::pagefn {
inline const QString ConnAck = QStringLiteral("MQTT_ConnAck");
inline const QString Publish = QStringLiteral("MQTT_Publish");
inline const QString SubAck = QStringLiteral("MQTT_SubAck");
inline const QString UnSubAck = QStringLiteral("MQTT_UnSubAck");
inline const QString Ping = QStringLiteral("MQTT_Ping");
} // namespace posshell::mqtt::pagefn
