#pragma once
// The command channels with every command of this module bound, over a TestWindow and a
// RecordingPage, with pos.ini and qv.ini in a temporary folder.

#include "bridge/console_channel.h"
#include "bridge/dialog_channel.h"
#include "commands/bind.h"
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
    {
        commands::Environment env{console,
                                  dialogs,
                                  page,
                                  posIni,
                                  qvIni,
                                  QStringLiteral("/opt/pos/posshell"),
                                  std::move(arguments),
                                  QStringLiteral("20230605"),
                                  std::move(tokenServer),
                                  [this] { ++embeddedCloses; }};
        // The window belongs to the test; the handlers only borrow it.
        commands::bindCommands(env, std::shared_ptr<TestWindow>(win.get(), [](TestWindow*) {}));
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

    QTemporaryDir dir;
    RecordingPage page;
    bridge::ConsoleChannel console{page};
    bridge::DialogChannel dialogs{page};
    platform::IniFile posIni{dir.filePath(QStringLiteral("pos.ini"))};
    platform::IniFile qvIni{dir.filePath(QStringLiteral("qv.ini"))};
    int embeddedCloses = 0;
    std::unique_ptr<TestWindow> win = std::make_unique<TestWindow>();
};

} // namespace posshell::test
