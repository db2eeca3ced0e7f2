/*
 * Wires the window, settings, clipboard, INI, terminal number, file-opening and diagnostics
 * commands into the console and dialog channels and into the main window's own events.
 * bindCommands builds one State holding the window control with its WindowSettings and
 * Diagnostics, and each handler that needs them copies that shared_ptr, so the state lives until
 * the last such handler is gone. The INI and page handlers capture references from Environment
 * instead, so those objects must outlive the channels.
 */
#include "commands/bind.h"

#include "bridge/protocol.h"
#include "commands/diagnostics.h"
#include "commands/names.h"
#include "commands/settings_commands.h"
#include "commands/window_settings.h"

#include <QEvent>
#include <QMainWindow>

namespace posshell::commands {
namespace {

// Everything the bound handlers share; lives as long as the last handler holding it.
struct State {
    // settings and diagnostics take a reference to *window, valid only because window is declared
    // first and so initialised first; reordering the fields would dereference an empty pointer.
    State(const Environment& env, std::shared_ptr<MainWindowControl> w)
        : window(std::move(w)), settings(*window, env.page, env.closeEmbeddedWindow),
          diagnostics(*window, env.tokenServer)
    {}
    // Shared ownership keeps the window control alive while any handler can still reach it.
    std::shared_ptr<MainWindowControl> window;
    WindowSettings settings;
    Diagnostics diagnostics;
};

// Tells the settings about window state changes (minimise to tray).
class StateWatcher : public QObject {
public:
    StateWatcher(QObject* parent, std::function<void()> onChange)
        : QObject(parent), onChange_(std::move(onChange))
    {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only state changes of the window the watcher is parented to trigger the callback; events
        // of other objects are ignored.
        if (watched == parent() && event->type() == QEvent::WindowStateChange)
            onChange_();
        // Returning false passes the event on to the window, so the watcher only observes.
        return false;
    }

private:
    std::function<void()> onChange_;
};

} // namespace

void bindCommands(const Environment& env, std::shared_ptr<MainWindowControl> window)
{
    // Built once; every lambda below that captures state holds its own copy of this pointer.
    auto state = std::make_shared<State>(env, std::move(window));
    bridge::Page& page = env.page;
    platform::IniFile& posIni = env.posIni;
    platform::IniFile& qvIni = env.qvIni;

    // Console channel.
    bridge::ConsoleChannel& console = env.console;
    console.bind(bridge::cmd::ShowWindow,
                 [state](const bridge::ConsoleMessage&) { state->settings.showWindow(); });
    console.bind(bridge::cmd::HideWindow,
                 [state](const bridge::ConsoleMessage&) { state->settings.hideWindow(); });
    console.bind(bridge::cmd::Initialize,
                 [state](const bridge::ConsoleMessage& msg) { state->settings.initialize(msg); });
    // Version, path and arguments are copied into the handler, so later changes to env do not
    // reach it; only page is referenced.
    console.bindParameterQuery([&page, version = env.programVersion, path = env.programPath,
                                args = env.arguments](const bridge::ConsoleMessage&) {
        page.runPageScript(posRunScript(version, path, args));
    });

    // Dialog channel.
    bridge::DialogChannel& dialogs = env.dialogs;
    dialogs.bind(bridge::cmd::Close,
                 [state](const bridge::JsonCommand&) { state->settings.close(); });
    dialogs.bind(bridge::cmd::RestoreWindow,
                 [state](const bridge::JsonCommand&) { state->settings.restore(); });
    dialogs.bind(bridge::cmd::MaximizeWindow,
                 [state](const bridge::JsonCommand&) { state->settings.maximize(); });
    dialogs.bind(bridge::cmd::MinimizeWindow,
                 [state](const bridge::JsonCommand&) { state->settings.minimize(); });
    // Plain functions need nothing from State and are bound directly.
    dialogs.bind(bridge::cmd::Copy, &copyToClipboard);
    dialogs.bind(bridge::cmd::Initialize, [state](const bridge::JsonCommand& c) {
        state->settings.initializeTitle(c.str(member::Title));
    });
    dialogs.bind(bridge::cmd::WriteDiyIni, &writeDiyIni);
    dialogs.bind(bridge::cmd::ReadDiyIni, &readDiyIni);
    // These handlers hold a reference to env.posIni, so that object must outlive the dialog
    // channel.
    dialogs.bind(bridge::cmd::WriteIni,
                 [&posIni](const bridge::JsonCommand& c) { writeIni(c, posIni); });
    dialogs.bind(bridge::cmd::ReadIni,
                 [&posIni](const bridge::JsonCommand& c) { readIni(c, posIni); });
    // A member handler gets the member's value first; here it is the terminal number written to
    // qv.ini.
    dialogs.bindMember(
        bridge::member::SetTerminal,
        [&qvIni](const QString& v, const bridge::JsonCommand&) { setTerminalNumber(v, qvIni); });
    dialogs.bindMember(bridge::member::GetTerminal,
                       [&qvIni](const QString& v, const bridge::JsonCommand& c) {
                           // For the getter, the member's value is the callback script that
                           // receives the stored number.
                           getTerminalNumber(v, qvIni, c.page());
                       });
    dialogs.bind(bridge::cmd::OpenFile, [](const bridge::JsonCommand& c) {
        const QString target = c.str(member::FileName);
        const QString parameters = c.str(member::Parameters);
        openFile(target, parameters);
    });

    // The main window's own events.
    MainWindowControl& control = *state->window;
    control.setCloseHandler([state](QCloseEvent* e) { state->settings.formClose(e); });
    control.setResizeHandler([state] { state->settings.formResize(); });
    QMainWindow& w = control.window();
    // The watcher is parented to the window, which deletes it; its copy of state lasts as long.
    w.installEventFilter(new StateWatcher(&w, [state] { state->settings.windowStateChanged(); }));
    state->diagnostics.addAction43([state] { state->diagnostics.action43Execute(); });
}

} // namespace posshell::commands
