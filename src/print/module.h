#pragma once
// Printing from the page as one module: "打印", with the template update window for refreshes
// and the template services (market, cloud) read from pos.ini, and the print journal: its
// commands, and the reprint window on the hot key pos.ini names.

#include "bridge/module.h"
#include "print/http_download.h"
#include "print/journal_commands.h"
#include "print/market.h"
#include "print/print_command.h"
#include "print/template_designer.h"

#include <QPointer>
#include <QShortcut>

#include <memory>

namespace posshell::print {

class ReprintWindow;

// Reads the "模板服务" section of pos.ini; servers default to the start page server, the
// signing text to empty (it is agreed with each market server and set per installation).
TemplateServices readTemplateServices(const platform::IniFile& posIni,
                                      const QString& defaultServer);

// Opens the report designer modally on an engine's template with a host's hooks; the
// application passes report::designer::runDesigner when the build has the designer.
using DesignerRunner = std::function<void(report::ReportEngine& engine, const QString& file,
                                          const DesignerHooks& hooks)>;

// Owns the print command and its status.
class Module final : public bridge::Module {
public:
    // runDesigner empty: "设计" and "调试" fail with status 003.
    explicit Module(PrintWindow& window, DownloadLimits limits = {},
                    DesignerRunner runDesigner = {});
    ~Module() override;

    void bind(bridge::Channels& channels, bridge::Page& page,
              const bridge::Environment& env) override;
    // Ends a template download in progress at once (the print command goes on without it) and
    // closes the reprint window.
    void shutdown() override;

    PrintCommand& command() { return *command_; }
    const TemplateServices& services() const { return services_; }
    // The designer additions (save with upload, the market menu); exists once bound.
    const TemplateDesigner& designer() const { return *designer_; }
    // The print journal and its commands; exists once bound.
    JournalCommands& journal() { return *journal_; }
    // Opens the cashier's reprint window (what the journal's hot key does); null without a
    // main widget.
    ReprintWindow* openReprintWindow();

private:
    void bindJournal(bridge::DialogChannel& dialogs, const bridge::Environment& env,
                     PrintSetup& setup);

    PrintWindow& window_;
    DownloadLimits limits_;
    DesignerRunner runDesigner_;
    TemplateServices services_;
    std::unique_ptr<TemplateDesigner> designer_;
    std::unique_ptr<PrintCommand> command_;
    std::weak_ptr<std::atomic<bool>> download_; // the cancel flag of the download in progress
    std::unique_ptr<JournalCommands> journal_;
    // Children of the main window: gone with it, or deleted by shutdown, whichever is first.
    QPointer<ReprintWindow> reprintWindow_;
    QPointer<QShortcut> reprintKey_;
};

} // namespace posshell::print
