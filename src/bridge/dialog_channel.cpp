#include "bridge/dialog_channel.h"

#include "bridge/protocol.h"

#include <QDebug>

#include <algorithm>
#include <array>

namespace posshell::bridge {
namespace {

// Step 2: window actions that do not end the dispatch.
const std::array<const QString*, 4> windowActions = {&cmd::Close, &cmd::RestoreWindow,
                                                     &cmd::MaximizeWindow, &cmd::MinimizeWindow};
// Step 6: commands that run and end the dispatch, in test order.
const std::array<const QString*, 9> finalCommands = {
    &cmd::Initialize,     &cmd::Download,        &cmd::Print,
    &cmd::DisplayConnect, &cmd::DisplayWrite,    &cmd::DisplayDisconnect,
    &cmd::ScaleConnect,   &cmd::ScaleDisconnect, &cmd::OpenDrawer,
};
// Step 7: named steps in order; member steps stand between them as noted in executeJsonCommand.
const std::array<const QString*, 6> settingsCommands = {
    &cmd::WriteDiyIni, &cmd::ReadDiyIni, &cmd::WriteIni,
    &cmd::ReadIni,     &cmd::SetHotkeys, &cmd::ClearHotkeys,
};
const std::array<const QString*, 3> lateCommands = {&cmd::OpenFile, &cmd::ShowPanel,
                                                    &cmd::HidePanel};

bool known(const QString& name)
{
    auto in = [&](const auto& list) {
        return std::any_of(list.begin(), list.end(),
                           [&](const QString* n) { return n && *n == name; });
    };
    return in(windowActions) || in(finalCommands) || in(settingsCommands) || in(lateCommands) ||
           name == cmd::Copy || name == cmd::StartServer;
}

} // namespace

QString JsonCommand::str(const char* name) const
{
    auto it = json_.find(name);
    if (it == json_.end())
        return {};
    if (!it->is_string())
        throw MemberTypeError(std::string("member is not a string: ") + name);
    return QString::fromStdString(it->get_ref<const std::string&>());
}

DialogChannel::DialogChannel(Page& page) : page_(page) {}

void DialogChannel::bind(const QString& name, DialogHandler handler)
{
    if (!known(name))
        throw std::invalid_argument("not a dialog command: " + name.toStdString());
    if (!handlers_.emplace(name, std::move(handler)).second)
        throw std::invalid_argument("dialog command bound twice: " + name.toStdString());
}

void DialogChannel::bindMember(const char* member, MemberHandler handler)
{
    const std::string m = member;
    if (m != member::ScaleWrite && m != member::ScaleTemplate && m != member::SetTerminal &&
        m != member::GetTerminal)
        throw std::invalid_argument("not a dispatcher member: " + m);
    if (!members_.emplace(m, std::move(handler)).second)
        throw std::invalid_argument("member bound twice: " + m);
}

void DialogChannel::processCommandText(const QString& input)
{
    QString text = input;
    if (text == framing::Begin) {
        chunkBuffer_.clear();
        return;
    }
    if (text.contains(framing::List)) {
        chunkBuffer_ += text.mid(framing::PrefixLength);
        return;
    }
    if (text == framing::End)
        text = chunkBuffer_;
    if (text.contains(framing::Body)) {
        try {
            QByteArray utf8 = text.mid(framing::PrefixLength).toUtf8();
            auto value = nlohmann::ordered_json::parse(utf8.begin(), utf8.end());
            if (!value.is_object())
                return;
            executeJsonCommand(JsonCommand(value, page_));
        } catch (const std::exception& e) {
            // The channel's rule: a failed command ends silently, keeping what it did.
            qDebug().noquote() << "dialog command ended:" << e.what();
        } catch (...) {
            qDebug() << "dialog command ended";
        }
        return;
    }
    if (messageBox_)
        messageBox_(text);
}

void DialogChannel::runNamed(const QString& name, const JsonCommand& command)
{
    if (auto it = handlers_.find(name); it != handlers_.end())
        it->second(command);
}

void DialogChannel::executeJsonCommand(const JsonCommand& command)
{
    const QString name = command.str(member::Cmd);
    (void)command.str(member::Variable); // read up front: a non-string ends the command here

    for (const QString* action : windowActions) {
        if (name == *action)
            runNamed(name, command);
    }
    if (name == cmd::Copy || name == cmd::StartServer) {
        runNamed(name, command);
        return;
    }

    const QString text = command.str(member::PanelText);
    if (panelText_)
        panelText_(text);
    const QString prompt = command.str(member::PanelPrompt);
    if (panelPrompt_)
        panelPrompt_(prompt);

    for (const QString* c : finalCommands) {
        if (c && name == *c) {
            runNamed(name, command);
            return;
        }
    }

    auto memberStep = [&](const char* m) {
        QString v = command.str(m);
        if (v.isEmpty())
            return;
        if (auto it = members_.find(m); it != members_.end())
            it->second(v, command);
    };
    memberStep(member::ScaleWrite);
    memberStep(member::ScaleTemplate);
    for (const QString* c : settingsCommands) {
        if (name == *c)
            runNamed(name, command);
    }
    memberStep(member::SetTerminal);
    memberStep(member::GetTerminal);
    for (const QString* c : lateCommands) {
        if (name == *c)
            runNamed(name, command);
    }
}

} // namespace posshell::bridge
