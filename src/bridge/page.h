#pragma once
// The one way modules reach the cashier page: run a script, or deliver a result through a
// page variable followed by a callback template; and the one queue through which every command
// and page callback reaches it. Main thread only.

#include "bridge/event_queue.h"

#include <QString>

namespace posshell::bridge {

// Implemented by the main window over the browser; tests implement it with a recorder.
class Page {
public:
    static constexpr int ChunkSize = 10240; // UTF-16 code units of a value per script
    static inline const QString DefaultVariable = QStringLiteral("qv_temp_var");
    static inline const QString Placeholder = QStringLiteral("[val]");

    virtual ~Page() = default;

    // RunPageScript: hands the script to the script frame and returns at once; scripts run in
    // the order handed over. Without a script frame the script is dropped silently.
    virtual void runPageScript(const QString& script) = 0;

    // Lets pending window events run (painting, timers, resizes, work handed over by other
    // threads); what they bring for the page waits in commands() until the running command ends.
    virtual void processPendingEvents() = 0;

    // The one ordered queue of commands and page callbacks (bridge/protocol.h, "Threads").
    EventQueue& commands() { return commands_; }

    // SendResultToPage: declares the variable (default qv_temp_var), appends the value in
    // escaped chunks of ChunkSize code units (a surrogate pair is never split), processing
    // pending events before each, then runs tmpl with every placeholder replaced by the
    // variable's name. The declaration shares the first chunk's script ("var v="";v+="...";"),
    // or is a script of its own for an empty value.
    void sendResultToPage(const QString& tmpl, const QString& placeholder, const QString& value,
                          const QString& variable);

    // The usual answer: template with "[val]".
    void deliver(const QString& tmpl, const QString& value, const QString& variable)
    {
        sendResultToPage(tmpl, Placeholder, value, variable);
    }

private:
    EventQueue commands_;
};

} // namespace posshell::bridge
