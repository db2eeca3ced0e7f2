#pragma once
// The registry and text file commands as one module.

#include "bridge/module.h"

namespace posshell::system {

// Binds "reg_Write", "reg_Read", "reg_Del", "reg_DelKey", "读取文件" and "写入文件".
class Module final : public bridge::Module {
public:
    void bind(bridge::Channels& channels, bridge::Page& page,
              const bridge::Environment& env) override;
};

} // namespace posshell::system
