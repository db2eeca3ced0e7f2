#include "system/module.h"

#include "system/files.h"
#include "system/registry.h"

namespace posshell::system {

void Module::bind(bridge::Channels& channels, bridge::Page&, const bridge::Environment&)
{
    bindRegistryCommands(channels.console);
    bindFileCommands(channels.console);
}

} // namespace posshell::system
