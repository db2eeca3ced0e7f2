#pragma once
// The window, tray, clipboard, settings and diagnostics commands as one module.

#include "bridge/module.h"
#include "commands/diagnostics.h"
#include "commands/window_control.h"
#include "commands/window_settings.h"

#include <functional>
#include <memory>

class QAction;
class QObject;

namespace posshell::commands {

// Binds console "初始化", "显示窗口", "隐藏窗口" and the parameter query; dialog "close",
// "还原窗口", "最大化窗口", "最小化窗口", "复制", "初始化", "写DIY_ini", "读DIY_ini", "写ini",
// "读ini", "打开文件" and the members 设置终端号 / 获取终端号; the window's close and resize
// handlers; the console action (Ctrl+Shift+F12).
class Module final : public bridge::Module {
public:
    // window must outlive the module. closeEmbeddedWindow posts a close to the embedded program
    // window when one is stored (may be empty).
    explicit Module(MainWindowControl& window, std::function<void()> closeEmbeddedWindow = {})
        : window_(window), closeEmbeddedWindow_(std::move(closeEmbeddedWindow))
    {}
    ~Module() override { shutdown(); }

    void bind(bridge::Channels& channels, bridge::Page& page,
              const bridge::Environment& env) override;
    void shutdown() override;

    WindowSettings& settings() { return *settings_; }

private:
    MainWindowControl& window_;
    std::function<void()> closeEmbeddedWindow_;
    std::unique_ptr<WindowSettings> settings_;
    std::unique_ptr<Diagnostics> diagnostics_;
    // Owned by the window until shutdown removes them.
    QObject* stateWatcher_ = nullptr;
    QAction* consoleAction_ = nullptr;
};

} // namespace posshell::commands
