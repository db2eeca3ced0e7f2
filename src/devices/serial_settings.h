#pragma once
// The members every serial connect command reads: port name, baud rate, read interval.

#include "bridge/dialog_channel.h"
#include "platform/serial_port.h"

#include <QString>

namespace posshell::devices {

struct SerialConnect {
    QString port;
    platform::SerialPort::Settings settings;
};

// 串口 as given; 波特率 and 读超时 as decimal whole numbers, the defaults when absent, empty or
// no whole number. Throws bridge::MemberTypeError for a member that is no JSON string.
SerialConnect readSerialConnect(const bridge::JsonCommand& command, int defaultBaudRate);

// The decimal whole number text holds, or fallback.
int wholeNumberOr(const QString& text, int fallback);

} // namespace posshell::devices
