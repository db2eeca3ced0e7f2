/*
 * Reads a serial connect command's port, baud rate and read interval, with defaults for values
 * that do not parse.
 */
#include "devices/serial_settings.h"

#include "devices/names.h"

namespace posshell::devices {

int wholeNumberOr(const QString& text, int fallback)
{
    bool ok = false;
    // ok is false for empty text, stray characters or a value outside int, so "96x" gives
    // fallback.
    const int n = text.toInt(&ok, 10);
    return ok ? n : fallback;
}

SerialConnect readSerialConnect(const bridge::JsonCommand& command, int defaultBaudRate)
{
    SerialConnect c;
    c.port = command.str(member::Port);
    c.settings.baudRate = wholeNumberOr(command.str(member::BaudRate), defaultBaudRate);
    c.settings.readIntervalMs = wholeNumberOr(command.str(member::ReadTimeout), 100);
    return c;
}

} // namespace posshell::devices
