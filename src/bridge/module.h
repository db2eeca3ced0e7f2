#pragma once
// The one seam every module plugs into. The application creates each module (handing a
// module what only it has, such as a narrow view of the main window, to its constructor), then
// calls bind() once on the main thread; the handlers bound there refer to the module itself,
// which owns all of its state. Before the main window goes, the application drops every handler
// from the channels (unbindAll), calls shutdown() on each module in the reverse order of
// binding, and destroys them.

#include "bridge/console_channel.h"
#include "bridge/dialog_channel.h"
#include "bridge/page.h"
#include "platform/inifile.h"

#include <QString>
#include <QStringList>

namespace posshell::bridge {

// The two command channels of the main window.
struct Channels {
    ConsoleChannel& console;
    DialogChannel& dialogs;

    void unbindAll()
    {
        console.unbindAll();
        dialogs.unbindAll();
    }
};

// What the application knows that modules read: settings files, folders, the command line.
// The references outlive every module.
struct Environment {
    platform::IniFile& posIni; // pos.ini in the program folder
    platform::IniFile& qvIni;  // qv.ini in the user's folder (terminal number)
    QString programFolder;     // pos.ini, Report/, cache/, tmp_code/
    QString programPath;       // the executable's full path
    QStringList arguments;     // the process's arguments after the program
    QString programVersion;    // the version the page reads with the parameter query
    QString startPageServer;   // scheme and host of the start page server
};

// One module of commands.
class Module {
public:
    virtual ~Module() = default;

    // Binds the module's handlers into the channels' tables. Called once, on the main thread.
    // Throws std::invalid_argument when a name is not in the command table or already bound.
    virtual void bind(Channels& channels, Page& page, const Environment& env) = 0;

    // Ends the module's threads, transfers, servers, serial lines and connections within a
    // second, cancelling work in flight rather than waiting it out, with the main window still
    // whole. The application calls it exactly once, on the main thread, after unbinding every
    // handler and dropping the queued commands; a module does not call it itself (not from its
    // destructor either).
    virtual void shutdown() {}
};

} // namespace posshell::bridge
