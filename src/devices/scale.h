#pragma once
// The electronic scale: its serial port (`port()`), the page's scale template, and the received
// blocks run through it in the page.

#include "bridge/dialog_channel.h"
#include "bridge/page.h"
#include "bridge/host.h"
#include "platform/serial_port.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

namespace posshell::devices {

// Owns its serial port and the scale template. Main thread; received blocks come from the port's
// reader thread (owned by the port, stopped by its close) through the page's command queue, in
// arrival order.
class Scale {
public:
    static constexpr int DefaultBaudRate = 9600;

    Scale(bridge::Page& page, bridge::Host& boxes);
    ~Scale();

    // "连接电子秤": reopens the port; the failure box when it cannot be opened.
    void connect(const bridge::JsonCommand& command);
    // "断开电子秤".
    void disconnect();
    // Member 写电子秤: the text's GBK bytes in one write, whatever its length; nothing when the
    // port is closed.
    void write(const QString& text);
    // Member 读电子秤.
    void setTemplate(const QString& tmpl) { template_ = tmpl; }
    const QString& scaleTemplate() const { return template_; }

    // A block the port received: runs the template for one block; drops it when there is no
    // template.
    void receiveBlock(const QByteArray& block);

    // The script for one block: every "[val]" replaced by the block's text with CR written as
    // "#13" and LF as "#10", escaped as script literal content (bridge::escapeForScript); then
    // every CR of the template's own text replaced by "#13" and every LF by "#10".
    static QString scriptFor(const QString& tmpl, const QByteArray& block);

    platform::SerialPort& port() { return port_; }

private:
    bridge::Page& page_;
    bridge::Host& boxes_;
    QString commName_ = QStringLiteral("COM1");
    QString template_;
    // Blocks handed over and not yet run are dropped with it; it goes after port_'s reader.
    QObject context_;
    platform::SerialPort port_;
};

} // namespace posshell::devices
