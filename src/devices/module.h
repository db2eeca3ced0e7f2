#pragma once
// The till devices as one module: "连接价格显示器", "写价格显示器", "断开价格显示器",
// "连接电子秤", "断开电子秤", the members 写电子秤 and 读电子秤, and "开钱箱".

#include "bridge/module.h"
#include "devices/cash_drawer.h"
#include "bridge/host.h"
#include "devices/price_display.h"
#include "devices/scale.h"

#include <memory>

namespace posshell::devices {

// Owns the two serial ports and the drawer's spooler thread.
class Module final : public bridge::Module {
public:
    explicit Module(bridge::Host& boxes) : boxes_(boxes) {}

    void bind(bridge::Channels& channels, bridge::Page& page,
              const bridge::Environment& env) override;
    // Closes both ports and waits for a running drawer kick (bounded).
    void shutdown() override;

    PriceDisplay& display() { return *display_; }
    Scale& scale() { return *scale_; }
    CashDrawer& drawer() { return *drawer_; }

private:
    bridge::Host& boxes_;
    std::unique_ptr<PriceDisplay> display_;
    std::unique_ptr<Scale> scale_;
    std::unique_ptr<CashDrawer> drawer_;
};

} // namespace posshell::devices
