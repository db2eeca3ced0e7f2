#pragma once
// The devices module bound into a real dialog channel over a recording page, with the main
// window's message box recorded. Commands go in as the page sends them ("cmd_body=" + JSON).

#include "bridge/console_channel.h"
#include "bridge/dialog_channel.h"
#include "devices/module.h"
#include "support/recording_page.h"
#include "support/test_environment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStringList>
#include <QTimer>

#include <nlohmann/json.hpp>

namespace posshell::test {

class RecordedBoxes : public bridge::Host {
public:
    void showMessage(const QString& text, const QString& caption) override
    {
        shown << caption + QStringLiteral("|") + text;
    }
    QStringList shown;
};

struct DevicesFixture {
    DevicesFixture() { environment.bind(module, console, dialogs, page); }
    ~DevicesFixture()
    {
        dialogs.unbindAll();
        console.unbindAll();
        module.shutdown();
    }

    // Sends one command object, as the page's dialog would.
    void send(const nlohmann::ordered_json& object)
    {
        dialogs.processCommandText(QStringLiteral("cmd_body=") +
                                   QString::fromStdString(object.dump()));
    }

    // Lets queued main-thread work run until the page has count scripts (or timeoutMs passes).
    bool waitForScripts(qsizetype count, int timeoutMs = 10000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        QTimer tick; // wakes the wait below now and then to look at the deadline
        tick.start(50);
        while (page.scripts.size() < count && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return page.scripts.size() >= count;
    }

    TestEnvironment environment;
    RecordingPage page;
    RecordedBoxes boxes;
    bridge::ConsoleChannel console{page};
    bridge::DialogChannel dialogs{page};
    devices::Module module{boxes};
};

} // namespace posshell::test
