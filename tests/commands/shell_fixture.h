#pragma once
// The command channels with every command of this module bound, over a TestWindow and a
// RecordingPage, with pos.ini and qv.ini in a temporary folder.

#include "bridge/console_channel.h"
#include "bridge/dialog_channel.h"
#include "commands/module.h"
#include "support/test_environment.h"
#include "platform/inifile.h"
#include "support/recording_page.h"
#include "test_window.h"

#include <QTemporaryDir>

#include <memory>
#include <utility>
#include <vector>

namespace posshell::test {

struct Shell {
    explicit Shell(QString tokenServer = QStringLiteral("http://127.0.0.1:9"),
                   QStringList arguments = {})
        : env(std::move(tokenServer), std::move(arguments))
    {
        env.bind(module, console, dialogs, page);
    }

    // A console message from key/value pairs, every field ended by CR LF.
    void consoleCommand(const std::vector<std::pair<QString, QString>>& fields)
    {
        QString text;
        for (const auto& [k, v] : fields)
            text += k + QLatin1Char('=') + v + QStringLiteral("\r\n");
        console.handle(text);
    }
    void dialog(const QString& json)
    {
        dialogs.processCommandText(QStringLiteral("cmd_body=") + json);
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    TestEnvironment env;
    QTemporaryDir& dir = env.dir;
    platform::IniFile& posIni = env.posIni;
    platform::IniFile& qvIni = env.qvIni;
    RecordingPage page;
    bridge::ConsoleChannel console{page};
    bridge::DialogChannel dialogs{page};
    int embeddedCloses = 0;
    std::unique_ptr<TestWindow> win = std::make_unique<TestWindow>();
    commands::Module module{*win, [this] { ++embeddedCloses; }};
};

} // namespace posshell::test
