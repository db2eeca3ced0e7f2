#pragma once
// The dialog command channel: framing of script-dialog texts into JSON commands, and the
// dispatcher that runs them in the fixed order of bridge/protocol.h.

#include "bridge/page.h"

#include <QString>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <stdexcept>

namespace posshell::bridge {

// A member read as a string that holds another JSON type: ends the command silently.
class MemberTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One JSON command object, as its handler sees it.
class JsonCommand {
public:
    JsonCommand(const nlohmann::ordered_json& object, Page& page) : json_(object), page_(page) {}

    // The member by exact name as text: absent = empty; a JSON string = its text; anything else
    // throws MemberTypeError.
    QString str(const char* name) const;
    QString str(const QString& name) const { return str(name.toUtf8().constData()); }
    bool has(const char* name) const { return json_.contains(name); }

    const nlohmann::ordered_json& json() const { return json_; }
    Page& page() const { return page_; }

private:
    const nlohmann::ordered_json& json_;
    Page& page_;
};

using DialogHandler = std::function<void(const JsonCommand&)>;
// A member-driven step: gets the member's (non-empty) value.
using MemberHandler = std::function<void(const QString& value, const JsonCommand&)>;
using PanelTextHandler = std::function<void(const QString& text)>;
using MessageBoxHandler = std::function<void(const QString& text)>;

// Owned by the main window; modules bind their handlers at start-up. The chunk buffer is
// shared by every caller of processCommandText (dialogs and the command HTTP server).
class DialogChannel {
public:
    // Chunks may fill the buffer up to this many bytes (UTF-8) unless setChunkLimit says other.
    static constexpr qsizetype DefaultChunkLimit = 16 * 1024 * 1024;

    // What became of one framing text.
    enum class Outcome {
        Cleared,     // cmd_begin
        Appended,    // a chunk went into the buffer
        Ran,         // a command was parsed and dispatched (it may have ended early)
        Malformed,   // the command text was not a JSON object: nothing ran
        NotACommand, // a plain text: shown in the box (from the page) or refused
        Overflow,    // the chunk would pass the limit: the gathered command is dropped whole
    };
    // Where a text comes from: plain texts from the page are shown in the box; those from
    // another program are only logged, so that no request can open boxes on the till.
    enum class Source { Page, Program };

    explicit DialogChannel(Page& page);

    // Binds a dispatcher command (names from bridge/protocol.h). Throws std::invalid_argument
    // for a name the dispatcher does not know, or one bound twice.
    void bind(const QString& name, DialogHandler handler);
    // Binds a member-driven step (a Step::DialogMember entry of the command table).
    void bindMember(const char* member, MemberHandler handler);
    // Step 5: the input panel's text box, then its prompt label, for every command that reaches
    // it. Each is set as soon as its member is read, so a bad 提示 leaves the text box set.
    void bindPanelText(PanelTextHandler setText, PanelTextHandler setPrompt)
    {
        panelText_ = std::move(setText);
        panelPrompt_ = std::move(setPrompt);
    }
    // Drops every handler: called before the modules that own them go.
    void unbindAll();
    // The "系统提示" box for plain texts; modal, returns when closed.
    void setMessageBox(MessageBoxHandler handler) { messageBox_ = std::move(handler); }

    // The main window hands every dialog text here. Never throws. A chunk that would take the
    // buffer past the limit empties it, and the command gathered so far is refused (its later
    // chunks and its cmd_end too) until the next cmd_begin: never run cut short.
    Outcome processCommandText(const QString& text, Source source = Source::Page);
    void setChunkLimit(qsizetype bytes) { chunkLimit_ = bytes; }
    // The dispatcher. Throws what the commands throw (MemberTypeError, CommandError...).
    void executeJsonCommand(const JsonCommand& command);

    const QString& chunkBuffer() const { return chunkBuffer_; }

private:
    void runNamed(const QString& name, const JsonCommand& command);

    Page& page_;
    QString chunkBuffer_;
    qsizetype chunkBytes_ = 0; // the buffer's UTF-8 length
    qsizetype chunkLimit_ = DefaultChunkLimit;
    bool overflowed_ = false;
    std::map<QString, DialogHandler> handlers_;
    std::map<std::string, MemberHandler> members_;
    PanelTextHandler panelText_;
    PanelTextHandler panelPrompt_;
    MessageBoxHandler messageBox_;
};

} // namespace posshell::bridge
