/*
 * Binds the same commands as a bridge::Module with an explicit lifetime: bind creates the
 * WindowSettings and Diagnostics that the module owns, and registers handlers that capture plain
 * references to them. The window control is held by reference and outlives the module, so shutdown
 * clears its close and resize handlers and deletes the state watcher and console action, leaving
 * the window nothing that reaches the module's objects. The destructor runs shutdown; a second run
 * is harmless, since it only resets handlers and deletes null pointers.
 */
#include "commands/module.h"

#include "bridge/protocol.h"
#include "commands/names.h"
#include "commands/settings_commands.h"

#include <QEvent>
#include <QWindowStateChangeEvent>
#include <QMainWindow>

namespace posshell::commands {
namespace {

// Tells the settings about window state changes (minimise to tray).
class StateWatcher : public QObject {
public:
    StateWatcher(QObject* parent, std::function<void(const QWindowStateChangeEvent&)> onChange)
        : QObject(parent), onChange_(std::move(onChange))
    {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The cast holds because a WindowStateChange event is delivered as a
        // QWindowStateChangeEvent; the handler gets the event itself, including its old state.
        if (watched == parent() && event->type() == QEvent::WindowStateChange)
            onChange_(static_cast<const QWindowStateChangeEvent&>(*event));
        // Returning false leaves the event for the window.
        return false;
    }

private:
    std::function<void(const QWindowStateChangeEvent&)> onChange_;
};

} // namespace

void Module::bind(bridge::Channels& channels, bridge::Page& page, const bridge::Environment& env)
{
    // Made here, not in the constructor, because they need the page and environment given to bind;
    // each lambda below refers to these objects and is valid only while the module holds them.
    settings_ = std::make_unique<WindowSettings>(window_, page, closeEmbeddedWindow_);
    diagnostics_ = std::make_unique<Diagnostics>(window_, env.startPageServer);
    // Handlers capture this reference, not the unique_ptr, so they point at the settings object
    // created just above.
    WindowSettings& settings = *settings_;
    platform::IniFile& posIni = env.posIni;
    platform::IniFile& qvIni = env.qvIni;

    // Console channel.
    bridge::ConsoleChannel& console = channels.console;
    console.bind(bridge::cmd::ShowWindow,
                 [&settings](const bridge::ConsoleMessage&) { settings.showWindow(); });
    console.bind(bridge::cmd::HideWindow,
                 [&settings](const bridge::ConsoleMessage&) { settings.hideWindow(); });
    console.bind(bridge::cmd::Initialize,
                 [&settings](const bridge::ConsoleMessage& msg) { settings.initialize(msg); });
    // Version, path and arguments are copied into the handler; only the page is referenced.
    console.bindParameterQuery([&page, version = env.programVersion, path = env.programPath,
                                args = env.arguments](const bridge::ConsoleMessage&) {
        page.runPageScript(posRunScript(version, path, args));
    });

    // Dialog channel.
    bridge::DialogChannel& dialogs = channels.dialogs;
    dialogs.bind(bridge::cmd::Close, [&settings](const bridge::JsonCommand&) { settings.close(); });
    dialogs.bind(bridge::cmd::RestoreWindow,
                 [&settings](const bridge::JsonCommand&) { settings.restore(); });
    dialogs.bind(bridge::cmd::MaximizeWindow,
                 [&settings](const bridge::JsonCommand&) { settings.maximize(); });
    dialogs.bind(bridge::cmd::MinimizeWindow,
                 [&settings](const bridge::JsonCommand&) { settings.minimize(); });
    dialogs.bind(bridge::cmd::Copy, &copyToClipboard);
    dialogs.bind(bridge::cmd::Initialize, [&settings](const bridge::JsonCommand& c) {
        settings.initializeTitle(c.str(member::Title));
    });
    dialogs.bind(bridge::cmd::WriteDiyIni, &writeDiyIni);
    dialogs.bind(bridge::cmd::ReadDiyIni, &readDiyIni);
    dialogs.bind(bridge::cmd::WriteIni,
                 [&posIni](const bridge::JsonCommand& c) { writeIni(c, posIni); });
    dialogs.bind(bridge::cmd::ReadIni,
                 [&posIni](const bridge::JsonCommand& c) { readIni(c, posIni); });
    // The member's value is the terminal number to store in qv.ini.
    dialogs.bindMember(
        bridge::member::SetTerminal,
        [&qvIni](const QString& v, const bridge::JsonCommand&) { setTerminalNumber(v, qvIni); });
    // Here the member's value is the callback script that receives the stored number.
    dialogs.bindMember(bridge::member::GetTerminal,
                       [&qvIni](const QString& v, const bridge::JsonCommand& c) {
                           getTerminalNumber(v, qvIni, c.page());
                       });
    dialogs.bind(bridge::cmd::OpenFile, [](const bridge::JsonCommand& c) {
        const QString target = c.str(member::FileName);
        const QString parameters = c.str(member::Parameters);
        openFile(target, parameters);
    });

    // The main window's own events.
    window_.setCloseHandler([&settings](QCloseEvent* e) { settings.formClose(e); });
    window_.setResizeHandler([&settings] { settings.formResize(); });
    QMainWindow& w = window_.window();
    // Parented to the window, so the window frees it if shutdown never runs; the raw pointer lets
    // shutdown delete it first.
    auto* watcher = new StateWatcher(
        &w, [&settings](const QWindowStateChangeEvent& e) { settings.windowStateChanged(e); });
    w.installEventFilter(watcher);
    stateWatcher_ = watcher;
    Diagnostics& diagnostics = *diagnostics_;
    // The window owns the action; keeping the pointer lets shutdown remove it together with its
    // shortcut.
    consoleAction_ = diagnostics.addConsoleAction([&diagnostics] { diagnostics.openConsole(); });
}

void Module::shutdown()
{
    // The window outlives the module: nothing of it may call back into the settings.
    window_.setCloseHandler(nullptr);
    window_.setResizeHandler(nullptr);
    // Deleting the watcher ends its filtering, so later state changes no longer reach the
    // settings.
    delete stateWatcher_;
    stateWatcher_ = nullptr;
    // Deleting the action also takes away its Ctrl+Shift+F12 shortcut.
    delete consoleAction_;
    // Reset to null so a later shutdown, such as the destructor's, deletes nothing twice.
    consoleAction_ = nullptr;
}

} // namespace posshell::commands
