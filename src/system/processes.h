#pragma once
// The console commands that start other programs, embed one program's window in the browser
// area, claim named mutexes, end the shell and change its current folder.
//
// Answers (SendResultToPage with the message's return template and variable):
//   "cmd"            the output, escaped once (lines end with CR LF); "-1" when the program
//                    cannot be started. Sent also when return is empty. Output beyond the
//                    capture limit is dropped and a last line says so.
//   "exec"           "1", also when nothing was started (an unknown show state starts nothing);
//                    sent also when return is empty.
//   "AppIn_Create"   the embedded window's id in decimal; "0" when nothing was embedded (only
//                    with a return template); "-1", always, while an embedded window exists
//                    (one whose program closed it is forgotten).
//   "AppIn_Hand_Get" the embedded process's top-level window id, else the window embedded
//                    from it while that still exists; "0" for none (only with return).
//   "APP_Mutex"      "1" when another holder of the name exists (only with return).
//   "chdir"          the current folder afterwards, always; a folder that cannot be entered
//                    then fails the command (the error box).
// The others answer nothing.

#include "bridge/console_channel.h"
#include "platform/named_mutex.h"
#include "platform/x11_windows.h"

#include <QElapsedTimer>
#include <QString>

#include <functional>

#include <sys/types.h>

namespace posshell::system {

class ProgramWindow;

class ProcessCommands {
public:
    // window may be null (no main window: the embedding commands then find nothing).
    // programFolder is where "chdir" without a folder goes; outputLimit bounds what "cmd" keeps.
    ProcessCommands(bridge::Page& page, ProgramWindow* window, QString programFolder,
                    qint64 outputLimit = DefaultOutputLimit);

    void bind(bridge::ConsoleChannel& console);

    // Posts a close request to the embedded window when one is stored and forgets it; the
    // default close of the main window calls this too.
    void closeEmbeddedWindow();

    platform::x11::WindowId embeddedWindow() const { return embeddedWindow_; }
    pid_t embeddedProcess() const { return embeddedProcess_; }

    // The bound on the wait for an embedded program's first window and its embedding.
    static constexpr int FirstWindowWaitMs = 10000;
    // What "cmd" keeps of a program's output unless pos.ini says otherwise (cmd_output_limit).
    static constexpr qint64 DefaultOutputLimit = qint64(64) << 20;
    static inline const QString OutputLimitKey = QStringLiteral("cmd_output_limit");

    // The captured output as the page receives it before the answer's own escaping: lines
    // (ended by CR LF, CR or LF) joined with CR LF after each, escaped; a NUL is kept, as
    // \u0000. When cutAt is set, a last line says the output was cut there.
    static QString normaliseOutput(const QByteArray& output, qint64 cutAt = -1);

private:
    void cmd(const bridge::ConsoleMessage& msg);
    void exec(const bridge::ConsoleMessage& msg);
    void appInCreate(const bridge::ConsoleMessage& msg);
    void appInHandGet(const bridge::ConsoleMessage& msg);
    void appInWinSizeSet(const bridge::ConsoleMessage& msg);
    void appInWinMaxSet(const bridge::ConsoleMessage& msg);
    void appTerminate(const bridge::ConsoleMessage& msg);
    void appMutex(const bridge::ConsoleMessage& msg);
    void chdir(const bridge::ConsoleMessage& msg);

    // Every folder the page names goes through here (Windows paths as the drive table maps them).
    QString localPath(const QString& pagePath) const;
    // The display and the main window's X11 window, or null when there is none.
    platform::x11::Display* display() const;
    // Takes window out of the window manager's hands and into the browser area, confirmed by
    // the X server, trying again until deadlineMs on waited; false when it could not.
    bool embedWindow(platform::x11::Display& x, platform::x11::WindowId window, bool hidden,
                     const QElapsedTimer& waited, qint64 deadlineMs);
    // Keeps the window painting until done() or timeoutMs; done()'s last answer.
    bool waitFor(const std::function<bool()>& done, qint64 timeoutMs);

    bridge::Page& page_;
    ProgramWindow* window_;
    QString programFolder_;
    qint64 outputLimit_;
    platform::x11::WindowId embeddedWindow_ = 0;
    pid_t embeddedProcess_ = 0;
    platform::NamedMutexes mutexes_;
};

} // namespace posshell::system
