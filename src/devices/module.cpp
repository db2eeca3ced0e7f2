/*
 * Creates the till's price display, scale and cash drawer when the module is bound, then wires
 * each page command and member to one of their methods; shutdown destroys the three.
 */
#include "devices/module.h"

#include "bridge/protocol.h"
#include "devices/names.h"

namespace posshell::devices {

void Module::bind(bridge::Channels& channels, bridge::Page& page, const bridge::Environment& env)
{
    namespace cmd = bridge::cmd;
    using bridge::JsonCommand;
    // The devices are created before any handler is bound; the handlers reach them only through
    // these pointers.
    display_ = std::make_unique<PriceDisplay>(boxes_, env.programFolder);
    scale_ = std::make_unique<Scale>(page, boxes_);
    drawer_ = std::make_unique<CashDrawer>();

    bridge::DialogChannel& d = channels.dialogs;
    d.bind(cmd::DisplayConnect, [this](const JsonCommand& c) { display_->connect(c); });
    d.bind(cmd::DisplayWrite, [this](const JsonCommand& c) {
        const QString amount = c.str(member::Amount);
        display_->write(c.str(member::Kind), amount);
    });
    d.bind(cmd::DisplayDisconnect, [this](const JsonCommand&) { display_->disconnect(); });
    d.bind(cmd::ScaleConnect, [this](const JsonCommand& c) { scale_->connect(c); });
    d.bind(cmd::ScaleDisconnect, [this](const JsonCommand&) { scale_->disconnect(); });
    d.bind(cmd::OpenDrawer, [this](const JsonCommand&) { drawer_->open(); });
    // Member bindings receive the member's value rather than reading it from the command.
    d.bindMember(bridge::member::ScaleWrite,
                 [this](const QString& value, const JsonCommand&) { scale_->write(value); });
    d.bindMember(bridge::member::ScaleTemplate,
                 [this](const QString& value, const JsonCommand&) { scale_->setTemplate(value); });
}

void Module::shutdown()
{
    // The drawer's destructor cancels a running kick and joins its thread, so shutdown can wait
    // for that exchange.
    display_.reset();
    scale_.reset();
    drawer_.reset();
}

} // namespace posshell::devices
