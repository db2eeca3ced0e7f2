/*
 * Gathers the system commands under one module. bind builds the process and window-message
 * handlers from the page, the window and the environment, then binds them with the registry and
 * file commands. shutdown drops the message handler. closeEmbeddedWindow reaches the process
 * handler only after bind created it.
 */
#include "system/module.h"

#include "system/files.h"
#include "system/processes.h"
#include "system/registry.h"
#include "system/window_messages.h"

#include "platform/program_ini.h"

#include <QDebug>

namespace posshell::system {

Module::Module(ProgramWindow* window) : window_(window) {}
Module::~Module() = default;

namespace {

// cmd_output_limit in pos.ini: bytes of a program's output "cmd" keeps; a positive integer.
qint64 outputLimit(const platform::IniFile& posIni)
{
    // A missing, non-numeric, zero or negative value falls back to the default. " 4096 " gives
    // 4096 after trimming. A read error only logs a warning.
    try {
        bool ok = false;
        const qint64 v =
            posIni.readString(platform::SettingsSection, ProcessCommands::OutputLimitKey)
                .trimmed()
                .toLongLong(&ok);
        if (ok && v > 0)
            return v;
    } catch (const platform::IniFileError& e) {
        qWarning().noquote() << e.what();
    }
    return ProcessCommands::DefaultOutputLimit;
}

} // namespace

void Module::bind(bridge::Channels& channels, bridge::Page& page, const bridge::Environment& env)
{
    processes_ = std::make_unique<ProcessCommands>(page, window_, env.programFolder,
                                                   outputLimit(env.posIni));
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
    // Before bind, processes_ is null and nothing is closed.
    if (processes_)
        processes_->closeEmbeddedWindow();
}

} // namespace posshell::system
