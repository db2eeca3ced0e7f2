#pragma once
// Printing from the page as one module: "打印", with the template update window for refreshes
// and the template services (market, cloud) read from pos.ini.

#include "bridge/module.h"
#include "print/http_download.h"
#include "print/market.h"
#include "print/print_command.h"

#include <memory>

namespace posshell::print {

// Reads the "模板服务" section of pos.ini; servers default to the start page server, the
// signing text to empty (it is agreed with each market server and set per installation).
TemplateServices readTemplateServices(const platform::IniFile& posIni,
                                      const QString& defaultServer);

// Owns the print command and its status.
class Module final : public bridge::Module {
public:
    explicit Module(PrintWindow& window, DownloadLimits limits = {})
        : window_(window), limits_(limits)
    {}

    void bind(bridge::Channels& channels, bridge::Page& page,
              const bridge::Environment& env) override;

    PrintCommand& command() { return *command_; }
    const TemplateServices& services() const { return services_; }

private:
    PrintWindow& window_;
    DownloadLimits limits_;
    TemplateServices services_;
    std::unique_ptr<PrintCommand> command_;
};

} // namespace posshell::print
