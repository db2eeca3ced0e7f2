/*
 * Turns dialog framing texts into JSON commands and dispatches them through the shared command
 * table. processCommandText gathers cmd_list chunks between cmd_begin and cmd_end under a byte
 * limit, parses a cmd_body text into an ordered JSON object and hands it to executeJsonCommand.
 * That walks commandTable in order, calling the handlers stored by bind and bindMember and the two
 * panel callbacks. unbindAll empties those tables before their owners go.
 */
#include "bridge/dialog_channel.h"

#include "bridge/protocol.h"

#include <QDebug>

#include <algorithm>
#include <optional>

namespace posshell::bridge {
namespace {

// True when an entry has exactly this name and this step; a linear scan, used only while binding.
bool known(const QString& name, Step step)
{
    const auto& t = commandTable();
    return std::any_of(t.begin(), t.end(),
                       [&](const CommandEntry& e) { return e.step == step && e.name == name; });
}

bool knownCommand(const QString& name)
{
    return !name.isEmpty() && (known(name, Step::DialogContinue) || known(name, Step::DialogEnd));
}

} // namespace

QString JsonCommand::str(const char* name) const
{
    auto it = json_.find(name);
    if (it == json_.end())
        return {};
    // A number, object, array or null under this name throws, so a caller never mistakes it for an
    // absent member.
    if (!it->is_string())
        throw MemberTypeError(std::string("member is not a string: ") + name);
    return QString::fromStdString(it->get_ref<const std::string&>());
}

DialogChannel::DialogChannel(Page& page) : page_(page) {}

void DialogChannel::bind(const QString& name, DialogHandler handler)
{
    if (!knownCommand(name))
        throw std::invalid_argument("not a dialog command: " + name.toStdString());
    // emplace keeps the first handler when the name is already there, and its false second reports
    // the duplicate.
    if (!handlers_.emplace(name, std::move(handler)).second)
        throw std::invalid_argument("dialog command bound twice: " + name.toStdString());
}

void DialogChannel::bindMember(const char* member, MemberHandler handler)
{
    const std::string m = member;
    if (!known(QString::fromStdString(m), Step::DialogMember))
        throw std::invalid_argument("not a dispatcher member: " + m);
    if (!members_.emplace(m, std::move(handler)).second)
        throw std::invalid_argument("member bound twice: " + m);
}

DialogChannel::Outcome DialogChannel::processCommandText(const QString& input, Source source)
{
    QString text = input;
    if (text == framing::Begin) {
        chunkBuffer_.clear();
        chunkBytes_ = 0;
        overflowed_ = false;
        return Outcome::Cleared;
    }
    if (text.contains(framing::List)) {
        const QString chunk = text.mid(framing::PrefixLength);
        const qsizetype bytes = chunk.toUtf8().size();
        // Written as a subtraction so the check cannot overflow: with the 16 MiB limit and 16 MiB
        // - 10 bytes gathered, a 20-byte chunk gives 20 > 10 and the command is dropped. Once
        // overflowed_ is set, every chunk is refused until cmd_begin.
        if (overflowed_ || bytes > chunkLimit_ - chunkBytes_) {
            // Warns once per dropped command, not once per refused chunk.
            if (!overflowed_)
                qWarning() << "dialog command dropped: its chunks pass" << chunkLimit_ << "bytes";
            chunkBuffer_.clear();
            chunkBytes_ = 0;
            overflowed_ = true;
            return Outcome::Overflow;
        }
        chunkBuffer_ += chunk;
        chunkBytes_ += bytes;
        return Outcome::Appended;
    }
    if (text == framing::End) {
        if (overflowed_)
            return Outcome::Overflow;
        // The buffer keeps its content, which goes on to the cmd_body test below; content without
        // that marker ends as a plain text.
        text = chunkBuffer_;
    }
    if (text.contains(framing::Body)) {
        std::optional<nlohmann::ordered_json> value;
        try {
            QByteArray utf8 = text.mid(framing::PrefixLength).toUtf8();
            value = nlohmann::ordered_json::parse(utf8.begin(), utf8.end());
        } catch (const std::exception& e) {
            qDebug().noquote() << "dialog command not read:" << e.what();
        }
        // A parse failure and a valid non-object such as an array both end here with nothing run.
        if (!value || !value->is_object())
            return Outcome::Malformed;
        try {
            executeJsonCommand(JsonCommand(*value, page_));
        } catch (const std::exception& e) {
            // The channel's rule: a failed command ends silently, keeping what it did.
            qDebug().noquote() << "dialog command ended:" << e.what();
        } catch (...) {
            qDebug() << "dialog command ended";
        }
        return Outcome::Ran;
    }
    if (source == Source::Program)
        qInfo().noquote() << "command server: not a command, refused:" << text.left(200);
    else if (messageBox_)
        messageBox_(text);
    return Outcome::NotACommand;
}

void DialogChannel::runNamed(const QString& name, const JsonCommand& command)
{
    if (auto it = handlers_.find(name); it != handlers_.end())
        it->second(command);
}

void DialogChannel::unbindAll()
{
    handlers_.clear();
    members_.clear();
    panelText_ = nullptr;
    panelPrompt_ = nullptr;
}

void DialogChannel::executeJsonCommand(const JsonCommand& command)
{
    // Both members are read before any step runs, so a non-string cmd or variable throws here and
    // nothing is dispatched.
    const QString name = command.str(member::Cmd);
    (void)command.str(member::Variable); // read up front: a non-string ends the command here

    // Every entry is visited in table order; a matching DialogEnd name returns at once, so the
    // steps after it do not run for that command.
    for (const CommandEntry& e : commandTable()) {
        switch (e.step) {
        case Step::DialogContinue:
            if (name == e.name)
                runNamed(name, command);
            break;
        case Step::DialogEnd:
            if (name == e.name) {
                runNamed(name, command);
                return;
            }
            break;
        case Step::DialogPanel: {
            // The text is passed on before the prompt is read, so a non-string prompt throws with
            // the text box already set.
            const QString text = command.str(member::PanelText);
            if (panelText_)
                panelText_(text);
            const QString prompt = command.str(member::PanelPrompt);
            if (panelPrompt_)
                panelPrompt_(prompt);
            break;
        }
        case Step::DialogMember: {
            const std::string m = e.name.toStdString();
            const QString v = command.str(m.c_str());
            // An absent member and an empty string both skip the step.
            if (v.isEmpty())
                break;
            if (auto it = members_.find(m); it != members_.end())
                it->second(v, command);
            break;
        }
        case Step::ConsoleFirst:
        case Step::ConsoleGate:
        case Step::ConsoleSecond:
            break;
        }
    }
}

} // namespace posshell::bridge
