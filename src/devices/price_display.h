#pragma once
// The customer price display: its serial port (`port()`), or the display driver's window when the
// driver is installed beside the program.

#include "bridge/dialog_channel.h"
#include "bridge/host.h"
#include "platform/serial_port.h"

#include <QByteArray>
#include <QString>

namespace posshell::devices {

// Owns its serial port. Main thread.
class PriceDisplay {
public:
    static constexpr int DefaultBaudRate = 2400;

    PriceDisplay(bridge::Host& boxes, QString programFolder);

    // "连接价格显示器": reopens the port with the command's settings; the failure box when the
    // port cannot be opened.
    void connect(const bridge::JsonCommand& command);
    // WritePriceDisplay: the driver route when the driver file is beside the program, else the
    // serial route (nothing when the port is closed).
    void write(const QString& kind, const QString& amount);
    // "断开价格显示器".
    void disconnect();

    // SendToDisplayDriver: true when the driver's window was found.
    bool sendToDisplayDriver(const QString& text);
    bool driverInstalled() const;

    platform::SerialPort& port() { return port_; }

    // The amount as the display shows it: a decimal number ("0" when it is none), rounded half
    // away from zero to two decimals, '.' as separator, no grouping ("12.5" -> "12.50").
    static QString formatAmount(const QString& amount);
    // The frame after the clear byte: ESC s <kind digit> ESC Q A <amount> CR; empty for a kind
    // the display does not know.
    static QByteArray frame(const QString& kind, const QString& amount);
    // The text the driver receives.
    static QString driverText(const QString& kind, const QString& amount);

private:
    bridge::Host& boxes_;
    QString programFolder_;
    QString commName_ = QStringLiteral("COM2");
    platform::SerialPort port_;
};

} // namespace posshell::devices
