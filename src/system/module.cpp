#include "system/module.h"

#include "system/files.h"
#include "system/processes.h"
#include "system/registry.h"
#include "system/window_messages.h"

namespace posshell::system {

Module::Module(ProgramWindow* window) : window_(window) {}
Module::~Module() = default;

void Module::bind(bridge::Channels& channels, bridge::Page& page, const bridge::Environment& env)
{
    processes_ = std::make_unique<ProcessCommands>(page, window_, env.programFolder);
    processes_->bind(channels.console);
    messages_ = std::make_unique<WindowMessages>(page, window_);
    messages_->bind(channels.console);
    bindRegistryCommands(channels.console);
    bindFileCommands(channels.console);
}

void Module::shutdown()
{
    // No message may reach the page once the handlers are gone.
    messages_.reset();
}

void Module::closeEmbeddedWindow()
{
    if (processes_)
        processes_->closeEmbeddedWindow();
}

} // namespace posshell::system
