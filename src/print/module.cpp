#include "print/module.h"

#include "bridge/protocol.h"
#include "print/form_rm.h"
#include "print/form_update.h"
#include "print/printer_status.h"

#include <algorithm>

namespace posshell::print {

TemplateServices readTemplateServices(const platform::IniFile& posIni, const QString& defaultServer)
{
    const QString& s = TemplateServicesSection;
    TemplateServices t;
    t.marketServer = posIni.readString(s, QStringLiteral("模板市场"), defaultServer);
    t.marketSignText = posIni.readString(s, QStringLiteral("市场签名"), QString());
    t.cloudServer = posIni.readString(s, QStringLiteral("模板云"), defaultServer);
    for (QString* server : {&t.marketServer, &t.cloudServer})
        while (server->endsWith(QLatin1Char('/')))
            server->chop(1);
    return t;
}

void Module::bind(bridge::Channels& channels, bridge::Page&, const bridge::Environment& env)
{
    services_ = readTemplateServices(env.posIni, env.startPageServer);
    PrintSetup setup;
    setup.programFolder = env.programFolder;
    setup.jobTimeoutMs =
        std::clamp(env.posIni.readInt(QStringLiteral("打印"), QStringLiteral("job_timeout"), 20), 1,
                   600) *
        1000;
    setup.downloadTemplate = [this](const QString& address, const QString& target) {
        TForm_update form([this](const QString& text) { window_.showMessage(text, text::Caption); },
                          limits_);
        form.show();
        form.begin_downFile(address, target);
    };
    TemplateDesignerSetup designerSetup;
    designerSetup.services = services_;
    designerSetup.marketLimits = limits_;
    designer_ = std::make_unique<TemplateDesigner>(std::move(designerSetup));
    if (runDesigner_) {
        setup.design = [this](TForm_RM& form, const QString& file) {
            runDesigner_(form.RMReport1, file, designer_->hooks(form.templateContext));
        };
    }
    command_ = std::make_unique<PrintCommand>(window_, std::move(setup));
    channels.dialogs.bind(bridge::cmd::Print,
                          [this](const bridge::JsonCommand& command) { command_->run(command); });
    channels.dialogs.bind(bridge::cmd::PrinterStatus, &printerStatusCommand);
}

} // namespace posshell::print
