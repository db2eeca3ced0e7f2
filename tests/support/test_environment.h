#pragma once
// What the application hands a module, for tests: pos.ini and qv.ini in a temporary folder that
// also stands for the program folder.

#include "bridge/module.h"

#include <QTemporaryDir>

namespace posshell::test {

struct TestEnvironment {
    explicit TestEnvironment(QString startPageServer = QStringLiteral("http://127.0.0.1:9"),
                             QStringList arguments = {})
        : env{posIni,
              qvIni,
              dir.path(),
              QStringLiteral("/opt/pos/posshell"),
              std::move(arguments),
              QStringLiteral("20230605"),
              std::move(startPageServer)}
    {}

    // Binds module into the two channels over page.
    void bind(bridge::Module& module, bridge::ConsoleChannel& console,
              bridge::DialogChannel& dialogs, bridge::Page& page)
    {
        bridge::Channels channels{console, dialogs};
        module.bind(channels, page, env);
    }

    QTemporaryDir dir;
    platform::IniFile posIni{dir.filePath(QStringLiteral("pos.ini"))};
    platform::IniFile qvIni{dir.filePath(QStringLiteral("qv.ini"))};
    bridge::Environment env;
};

} // namespace posshell::test
