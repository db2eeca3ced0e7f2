#pragma once
// The console command channel: reads the fields of one console message and runs the command
// it names, in the fixed order of bridge/protocol.h.

#include "bridge/page.h"

#include <QString>

#include <functional>
#include <map>
#include <stdexcept>
#include <vector>

namespace posshell::bridge {

// Thrown by a command for a failure it does not catch itself: the top-level error reporter
// shows the text in a message box and the shell goes on.
class CommandError : public std::runtime_error {
public:
    explicit CommandError(const QString& text) : std::runtime_error(text.toStdString()), text_(text)
    {}
    const QString& text() const { return text_; }

private:
    QString text_;
};

// One console message, as its handler sees it.
class ConsoleMessage {
public:
    ConsoleMessage(QString text, Page& page) : text_(std::move(text)), page_(page) {}

    const QString& text() const { return text_; }
    QString field(const QString& key) const; // getCommandField
    QString cmd() const { return field(QStringLiteral("cmd")); }
    QString variable() const { return field(QStringLiteral("variable")); }
    QString returnTemplate() const { return field(QStringLiteral("return")); }

    // The usual answer: SendResultToPage(return, "[val]", value, variable).
    void answer(const QString& value) const;

    Page& page() const { return page_; }

private:
    QString text_;
    Page& page_;
};

using ConsoleHandler = std::function<void(const ConsoleMessage&)>;
// "执行SQL": returns true when it ran to its end (its closing event sent), which lets the
// second group be tested.
using ExecuteSqlHandler = std::function<bool(const ConsoleMessage&)>;
using ErrorReporter = std::function<void(const QString&)>;

// Owned by the main window; modules bind their handlers at start-up.
class ConsoleChannel {
public:
    explicit ConsoleChannel(Page& page);

    // Binds a handler to a command of the first or second group (names from bridge/protocol.h).
    // Throws std::invalid_argument for a name the tables do not hold, or one bound twice.
    void bind(const QString& name, ConsoleHandler handler);
    void bindExecuteSql(ExecuteSqlHandler handler);
    void bindParameterQuery(ConsoleHandler handler);
    void setErrorReporter(ErrorReporter reporter) { reportError_ = std::move(reporter); }
    // Drops every handler: called before the modules that own them go.
    void unbindAll();

    // The main window hands every console message of the page here. Never throws.
    void handle(const QString& text);

    // The two groups, in test order, as bridge/protocol.h's command table gives them.
    static const std::vector<QString>& firstGroup();
    static const std::vector<QString>& secondGroup();

private:
    void run(const ConsoleMessage& msg);

    Page& page_;
    std::map<QString, ConsoleHandler> handlers_;
    ExecuteSqlHandler executeSql_;
    ConsoleHandler parameterQuery_;
    ErrorReporter reportError_;
};

} // namespace posshell::bridge
