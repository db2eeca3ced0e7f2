#include "app/modules.h"

#include "app/config.h"
#include "app/form1.h"
#include "commands/bind.h"
#include "db/bind.h"
#include "mqtt/bind.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "system/bind.h"

#include <QCoreApplication>
#include <QInputDialog>

#include <memory>

namespace posshell::app {
namespace {

// The main window as the window, tray and diagnostics commands see it.
class FormControl : public commands::MainWindowControl {
public:
    explicit FormControl(TForm1& form) : form_(form) {}

    QMainWindow& window() override { return form_; }
    void setTrayText(const QString& text) override { form_.TextTrayIcon1->setText(text); }
    void setTrayHint(const QString& hint) override { form_.TextTrayIcon1->setHint(hint); }
    void setTrayShowHint(bool on) override { form_.TextTrayIcon1->setShowHint(on); }
    void setTrayVisible(bool on) override { form_.TextTrayIcon1->setVisible(on); }
    void hideCover() override { form_.hideCover(); }
    void openDevTools() override { form_.openDevTools(); }
    void showMessage(const QString& text) override { form_.showMessage(text); }
    std::optional<QString> askText(const QString& caption, const QString& prompt) override
    {
        bool ok = false;
        QString text =
            QInputDialog::getText(&form_, caption, prompt, QLineEdit::Normal, QString(), &ok);
        if (!ok)
            return std::nullopt;
        return text;
    }
    void setCloseHandler(std::function<void(QCloseEvent*)> handler) override
    {
        form_.onFormClose = std::move(handler);
    }
    void setResizeHandler(std::function<void()> handler) override
    {
        form_.onFormResize = std::move(handler);
    }
    void quitApplication() override { QCoreApplication::quit(); }
    void terminateOwnProcesses() override
    {
        platform::terminateProcessesByPath(platform::executablePath());
    }

private:
    TForm1& form_;
};

} // namespace

void bindModules(TForm1& form)
{
    const Config& config = form.config();

    commands::Environment env{
        form.console(),
        form.dialogs(),
        form,
        form.posIni(),
        form.qvIni(),
        platform::executablePath(),
        config.commandLine.mid(1),
        ProgramVersion,
        startPageServer(),
        {},
    };
    commands::bindCommands(env, std::make_shared<FormControl>(form));
    system::bindRegistryAndFileCommands(form.console(), form);
    db::bindCommands(form.console(), form);
    mqtt::bindCommands(form.console(), form);
}

} // namespace posshell::app
