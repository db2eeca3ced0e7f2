/*
 * Handlers for the clipboard, INI, terminal number and file-opening commands. Each reads its
 * members from the JsonCommand, does one job and, when it answers, runs a script on the page built
 * by putting the value, escaped by escapeForScript, in place of Page::Placeholder in the page's
 * template. Failed INI writes and paths holding a NUL surface as exceptions, ending the command
 * with no answer; openFile instead logs and returns an OpenedAs saying what it did.
 */
#include "commands/settings_commands.h"

#include "bridge/protocol.h"
#include "bridge/textops.h"
#include "commands/names.h"
#include "platform/paths.h"
#include "platform/windows_paths.h"

#include <QClipboard>
#include <QDebug>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace posshell::commands {
namespace {

// A failed INI write ends the command silently, as every failing dialog command does.
void write(platform::IniFile& ini, const QString& section, const QString& key, const QString& value)
{
    // writeString's false becomes an exception naming the file, so the command stops before any
    // answer.
    if (!ini.writeString(section, key, value))
        throw std::runtime_error("INI write refused or failed: " + ini.path().toStdString());
}

// The system would cut the path at its NUL and reach another file: the command ends silently.
void refuseNulPath(const QString& file)
{
    if (platform::hasNulCharacter(file))
        throw std::runtime_error("INI file name holds a NUL character");
}

} // namespace

void copyToClipboard(const bridge::JsonCommand& command)
{
    // An empty content still replaces the clipboard text, with an empty one.
    const QString content = command.str(member::Content);
    QGuiApplication::clipboard()->setText(content);
    const QString callback = command.str(member::CopyCallback);
    // The callback script runs as given; no placeholder is replaced in it.
    if (!callback.isEmpty())
        command.page().runPageScript(callback);
}

void writeDiyIni(const bridge::JsonCommand& command)
{
    const QString file = command.str(member::File);
    const QString section = command.str(member::Section);
    const QString key = command.str(member::Key);
    const QString value = command.str(member::Value);
    // The NUL check runs on the page's path before mapping, so no file is touched for such a path.
    refuseNulPath(file);
    // The file object is built on every call, so each command reads or writes the file anew.
    platform::IniFile ini(platform::mapPagePath(file));
    write(ini, section, key, value);
}

void readDiyIni(const bridge::JsonCommand& command)
{
    const QString file = command.str(member::File);
    const QString section = command.str(member::Section);
    const QString key = command.str(member::Key);
    const QString tmpl = command.str(member::Value);
    const QString variable = command.str(bridge::member::Variable);
    refuseNulPath(file);
    QString value;
    try {
        value = platform::IniFile(platform::mapPagePath(file)).readString(section, key);
    } catch (const std::exception& e) {
        // The page gets no answer, as for any failed dialog command; the log says why.
        qWarning().noquote() << "读DIY_ini:" << e.what();
        // Rethrowing keeps deliver from running, so the page gets no answer.
        throw;
    }
    // deliver gets the template, the value and the variable name; the form of the answer is
    // decided there.
    command.page().deliver(tmpl, value, variable);
}

void writeIni(const bridge::JsonCommand& command, platform::IniFile& posIni)
{
    const QString section = command.str(member::Section);
    const QString key = command.str(member::Key);
    const QString value = command.str(member::Value);
    // Unlike 写DIY_ini, this always uses the program's pos.ini; the page gives no path.
    write(posIni, section, key, value);
}

void readIni(const bridge::JsonCommand& command, const platform::IniFile& posIni)
{
    const QString section = command.str(member::Section);
    const QString key = command.str(member::Key);
    const QString tmpl = command.str(member::Value);
    const QString value = posIni.readString(section, key);
    // For the template show('[val]') and the value a"b, the page runs show('a\"b'): the value is
    // escaped before it enters the literal.
    command.page().runPageScript(
        bridge::replaceAll(tmpl, bridge::Page::Placeholder, bridge::escapeForScript(value)));
}

void setTerminalNumber(const QString& number, platform::IniFile& qvIni)
{
    write(qvIni, text::TerminalSection, text::TerminalKey, number);
}

void getTerminalNumber(const QString& callback, const platform::IniFile& qvIni, bridge::Page& page)
{
    const QString number = qvIni.readString(text::TerminalSection, text::TerminalKey);
    // The callback gets the number escaped for a script literal, so the placeholder belongs inside
    // quotes in the callback.
    page.runPageScript(
        bridge::replaceAll(callback, bridge::Page::Placeholder, bridge::escapeForScript(number)));
}

OpenedAs openFile(const QString& target, const QString& parameters)
{
    // An empty target opens nothing and logs nothing.
    if (target.isEmpty())
        return OpenedAs::Nothing;
    if (platform::hasNulCharacter(target)) {
        qWarning() << "cannot open a path holding a NUL character";
        return OpenedAs::Nothing;
    }
    // A scheme of two letters or more: an address ("C:" would be a Windows drive, not a scheme).
    QString path = target;
    // StrictMode leaves malformed addresses invalid, so they fall through to the page-path branch.
    const QUrl url(target, QUrl::StrictMode);
    if (url.isValid() && url.scheme().size() > 1) {
        if (!url.isLocalFile()) {
            qInfo().noquote() << "opening address" << url.toDisplayString();
            QDesktopServices::openUrl(url);
            return OpenedAs::Address;
        }
        // file: addresses become local paths and go through the same file checks as page paths.
        path = url.toLocalFile();
    } else {
        try {
            // mapPagePath may throw; here that ends the open with a log line instead of an
            // exception.
            path = platform::mapPagePath(target);
        } catch (const std::exception& e) {
            qWarning().noquote() << "cannot open" << target << ":" << e.what();
            return OpenedAs::Nothing;
        }
    }
    QFileInfo info(path);
    QString program;
    if (info.exists()) {
        // An existing file that is not executable, or a directory, leaves program empty and is
        // opened as a document below.
        if (info.isFile() && info.isExecutable())
            program = info.absoluteFilePath();
    } else if (!path.contains(QLatin1Char('/'))) {
        program = QStandardPaths::findExecutable(path);
        if (program.isEmpty()) {
            qWarning().noquote() << "cannot open" << target << ": not found";
            return OpenedAs::Nothing;
        }
    } else {
        qWarning().noquote() << "cannot open" << target << ": not found";
        return OpenedAs::Nothing;
    }
    if (!program.isEmpty()) {
        // Parameters follow splitCommandLine's rules: blanks separate words, double quotes group
        // them and are dropped.
        const QStringList args = bridge::splitCommandLine(parameters);
        // The program runs detached: the shell does not wait for it or watch its exit.
        if (!QProcess::startDetached(program, args)) {
            qWarning().noquote() << "cannot start" << program;
            return OpenedAs::Nothing;
        }
        qInfo().noquote() << "started" << program;
        return OpenedAs::Program;
    }
    qInfo().noquote() << "opening" << info.absoluteFilePath();
    // The file's default handler opens it; Document is returned once the request has been made.
    QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
    return OpenedAs::Document;
}

} // namespace posshell::commands
