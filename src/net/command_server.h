#pragma once
// IdHTTPServer1: another program on this machine sends the dialog channel's framing texts
// ("cmd_begin", "cmd_list=...", "cmd_end", "cmd_body={...}") one per request in the parameter
// cmd; they land in the same chunk buffer and dispatcher as the page's own dialogs, under the
// same rules (nothing is allowed over HTTP that the page could not do). Every request with
// parameters gets the fixed reply below, after its command has run.

#include "net/form_encoding.h"
#include "net/http_server.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace posshell::net {

// The name of the UTF-8 encoding, the only one callers pass.
inline const QString Utf8Encoding = QStringLiteral("UTF-8");

// DecodeRequestParams: the request's parameters as name=value lines. GET: the lines joined with
// CR LF, converted from UTF-8 as a whole (not well-formed = nothing), then split again at every
// CR LF and at every "&" (also one that was percent-encoded). POST: each line converted on its
// own, an "&" inside a value kept. Other methods: nothing. With an encoding other than "UTF-8"
// the bytes are taken as Latin-1, unchanged. Returns false when no text was obtained.
bool DecodeRequestParams(const QByteArray& method, const Params& params, QStringList& lines,
                         const QString& encoding);

// The value of the first line whose name is cmd (any case): all after its first "=".
QString commandValue(const QStringList& lines);

// The refusal for a request without usable parameters, the reply to every command that ran, and
// the reply to one that could not run (the shell was busy past the wait, or shutting down).
QByteArray refusalText();
QByteArray fixedReply();
QByteArray notRunReply();

// IdHTTPServer1CommandGet without the socket: runCommand hands cmd's value to ProcessCommandText
// on the main thread and returns when it has run (true) or could not run (false).
class CommandRequestHandler {
public:
    explicit CommandRequestHandler(std::function<bool(const QString& cmd)> runCommand)
        : runCommand_(std::move(runCommand))
    {}

    HttpReply handle(const HttpRequest& request) const;

private:
    std::function<bool(const QString&)> runCommand_;
};

} // namespace posshell::net
