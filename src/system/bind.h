#pragma once
// Start-up binding of the registry and file commands.

#include "system/files.h"
#include "system/registry.h"

#include "bridge/console_channel.h"
#include "bridge/page.h"

namespace posshell::system {

// Binds "reg_Write", "reg_Read", "reg_Del", "reg_DelKey", "读取文件" and "写入文件". The
// commands keep no state; each answers through the message's own page. Main thread.
inline void bindRegistryAndFileCommands(bridge::ConsoleChannel& channel, bridge::Page& /*page*/)
{
    bindRegistryCommands(channel);
    bindFileCommands(channel);
}

} // namespace posshell::system
