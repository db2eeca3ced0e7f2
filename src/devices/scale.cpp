/*
 * Drives an electronic scale over a serial port: connect opens it, write sends GBK text, and each
 * block the port's reader delivers is queued on the page's command queue under context_.
 * receiveBlock then runs that block through the template on the main thread, in arrival order.
 */
#include "devices/scale.h"

#include "bridge/mainthread.h"
#include "bridge/textops.h"
#include "devices/names.h"
#include "devices/serial_settings.h"
#include "platform/textcodec.h"

#include <QDebug>

namespace posshell::devices {

Scale::Scale(bridge::Page& page, bridge::Host& boxes) : page_(page), boxes_(boxes) {}

Scale::~Scale()
{
    // Closing stops the port's reader before context_ and the other members are destroyed.
    port_.close();
}

void Scale::connect(const bridge::JsonCommand& command)
{
    // Closing first lets a repeated connect replace the open port; commName_ takes the new name
    // even when opening fails.
    port_.close();
    const SerialConnect c = readSerialConnect(command, DefaultBaudRate);
    commName_ = c.port;
    const bool opened = port_.open(commName_, c.settings, [this](const QByteArray& block) {
        bridge::toCommandQueue(&context_, page_.commands(),
                               [this, block] { receiveBlock(block); });
    });
    if (!opened) {
        qDebug().noquote() << "scale:" << port_.errorString();
        boxes_.showMessage(text::Port + c.port + text::ConnectFailed, text::ScaleCaption);
    }
}

void Scale::disconnect()
{
    port_.close();
}

void Scale::write(const QString& text)
{
    if (text.isEmpty())
        return;
    port_.write(platform::toGbk(text));
}

void Scale::receiveBlock(const QByteArray& block)
{
    if (template_.isEmpty())
        return;
    page_.runPageScript(scriptFor(template_, block));
}

QString Scale::scriptFor(const QString& tmpl, const QByteArray& block)
{
    // Line breaks become "#13"/"#10" as in the rest of the script; the scale's other bytes are
    // data, never script.
    const QString received = bridge::replaceAll(
        bridge::replaceAll(platform::fromGbk(block), QStringLiteral("\r"), QStringLiteral("#13")),
        QStringLiteral("\n"), QStringLiteral("#10"));
    // The block's line breaks become #13/#10 before escaping, so a block "12.50\r\n" enters the
    // template as the escaped text of "12.50#13#10".
    const QString data = bridge::escapeForScript(received);
    QString script = bridge::replaceAll(tmpl, bridge::Page::Placeholder, data);
    script = bridge::replaceAll(script, QStringLiteral("\r"), QStringLiteral("#13"));
    return bridge::replaceAll(script, QStringLiteral("\n"), QStringLiteral("#10"));
}

} // namespace posshell::devices
