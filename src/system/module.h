#pragma once
// Process and system integration as one module: programs, embedding, mutexes, the current
// folder, window messages, the registry store and text files.

#include "bridge/module.h"

#include <memory>

namespace posshell::system {

class ProgramWindow;
class ProcessCommands;
class WindowMessages;

// Binds "cmd", "exec", "AppIn_*", "APP_Terminate", "APP_Mutex", "chdir", the window-message
// commands, "reg_Write", "reg_Read", "reg_Del", "reg_DelKey", "读取文件" and "写入文件".
class Module final : public bridge::Module {
public:
    // window (may be null: no embedding, no window messages) must outlive the module.
    explicit Module(ProgramWindow* window = nullptr);
    ~Module() override;

    void bind(bridge::Channels& channels, bridge::Page& page,
              const bridge::Environment& env) override;
    void shutdown() override;

    // Posts a close request to the embedded program's window, if one is stored, and forgets it.
    void closeEmbeddedWindow();

private:
    ProgramWindow* window_;
    std::unique_ptr<ProcessCommands> processes_;
    std::unique_ptr<WindowMessages> messages_;
};

} // namespace posshell::system
