/*
 * Binds printing to the page: it reads the template services from pos.ini, builds the print
 * command's setup (program folder, job time-out, template downloads through the update window, the
 * designer when one was given, the journal) and registers the 打印 and 打印机状态 commands. bind must run
 * before command(), designer() or journal() are used, since those objects are made there. A weak
 * hold on the update window's cancel flag lets shutdown end a download still running.
 */
#include "print/module.h"
#include "print/names.h"

#include "bridge/protocol.h"
#include "print/form_rm.h"
#include "print/form_update.h"
#include "print/reprint_window.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QKeySequence>
#include <QShortcut>
#include "print/printer_status.h"

#include <algorithm>

namespace posshell::print {

TemplateServices readTemplateServices(const platform::IniFile& posIni, const QString& defaultServer)
{
    const QString& s = TemplateServicesSection;
    TemplateServices t;
    t.marketServer = posIni.readString(s, ini::MarketServer, defaultServer);
    t.marketSignText = posIni.readString(s, ini::MarketSign, QString());
    t.cloudServer = posIni.readString(s, ini::CloudServer, defaultServer);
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
    // Seconds in pos.ini held to 1..600: missing gives 20000 ms, 0 gives 1000 ms, 900 gives 600000
    // ms.
    setup.jobTimeoutMs =
        std::clamp(env.posIni.readInt(ini::PrintSection, ini::JobTimeout, 20), 1, 600) * 1000;
    setup.downloadTemplate = [this](const QString& address, const QString& target,
                                    const QString& expectedMd5) {
        // Each refresh builds its own update window, which reports through the print window's
        // message box.
        TForm_update form([this](const QString& text) { window_.showMessage(text, text::Caption); },
                          limits_);
        // Only a weak hold: shutdown can reach the flag only while it still exists.
        download_ = form.cancelFlag();
        form.show();
        form.downloadAndClose(address, target, expectedMd5);
    };
    TemplateDesignerSetup designerSetup;
    designerSetup.services = services_;
    designerSetup.marketLimits = limits_;
    designer_ = std::make_unique<TemplateDesigner>(std::move(designerSetup));
    // Without a runner, design stays empty and the 设计 and 调试 operations fail.
    if (runDesigner_) {
        setup.design = [this](TForm_RM& form, const QString& file) {
            runDesigner_(form.RMReport1, file, designer_->hooks(form.templateContext));
        };
    }
    // Must come before the setup is moved into the command, since it sets the setup's journal
    // hook.
    bindJournal(channels.dialogs, env, setup);
    command_ = std::make_unique<PrintCommand>(window_, std::move(setup));
    channels.dialogs.bind(bridge::cmd::Print,
                          [this](const bridge::JsonCommand& command) { command_->run(command); });
    channels.dialogs.bind(bridge::cmd::PrinterStatus, &printerStatusCommand);
}

// The journal lives beside qv.ini, in the user folder.
void Module::bindJournal(bridge::DialogChannel& dialogs, const bridge::Environment& env,
                         PrintSetup& setup)
{
    // With qv.ini at "/u/qv.ini" the journal is "/u/" followed by JournalFileName.
    const QString path = QFileInfo(env.qvIni.path()).absoluteDir().filePath(JournalFileName);
    platform::IniFile& qvIni = env.qvIni;
    // The terminal number is read from qv.ini by reference on each call, so the environment's
    // qv.ini must outlive the journal.
    journal_ = std::make_unique<JournalCommands>(path, readJournalLimits(env.posIni), [&qvIni] {
        return qvIni.readString(ini::TerminalSection, ini::TerminalKey, QString());
    });
    // Recording is on unless the key is exactly "0"; a missing key reads as "1".
    if (env.posIni.readString(JournalSection, ini::JournalEnabled, QStringLiteral("1")) !=
        QLatin1String("0"))
        setup.journal = [this](const PrintOutcome& outcome) { journal_->record(outcome); };
    // The journal's commands are bound whether or not recording is on.
    journal_->bind(dialogs, setup.maxCopies);
    const QString keys = env.posIni.readString(JournalSection, ini::ReprintKey, QString());
    QWidget* main = window_.mainWidget();
    // No key text or no main widget: no shortcut is made.
    if (keys.trimmed().isEmpty() || !main)
        return;
    // PortableText reads names such as "Ctrl+P"; text that is no key gives an empty sequence.
    const QKeySequence sequence = QKeySequence::fromString(keys, QKeySequence::PortableText);
    if (sequence.isEmpty()) {
        qWarning().noquote() << "pos.ini [打印记录] 热键: not a key:" << keys;
        return;
    }
    reprintKey_ = new QShortcut(sequence, main);
    // Fires from any window of the application, not only the main one.
    reprintKey_->setContext(Qt::ApplicationShortcut);
    QObject::connect(reprintKey_, &QShortcut::activated, main, [this] { openReprintWindow(); });
}

ReprintWindow* Module::openReprintWindow()
{
    QWidget* main = window_.mainWidget();
    if (!main || !journal_)
        return nullptr;
    // Made once and reused; the QPointer turns null when the main widget deletes it, and the next
    // call makes a new one.
    if (!reprintWindow_)
        reprintWindow_ = new ReprintWindow(*journal_, main);
    // Reloaded on each opening, so it shows the journal as it is now.
    reprintWindow_->reload();
    reprintWindow_->show();
    reprintWindow_->raise();
    reprintWindow_->activateWindow();
    return reprintWindow_;
}

Module::Module(PrintWindow& window, DownloadLimits limits, DesignerRunner runDesigner)
    : window_(window), limits_(limits), runDesigner_(std::move(runDesigner))
{}

Module::~Module()
{
    // Calls this class's shutdown directly from the destructor.
    Module::shutdown();
}

void Module::shutdown()
{
    // lock succeeds only while the download's flag still exists.
    if (const auto cancel = download_.lock())
        cancel->store(true);
    delete reprintKey_;
    delete reprintWindow_;
}

} // namespace posshell::print
