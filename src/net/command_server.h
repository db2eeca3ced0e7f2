#pragma once
// The command server: another program on this machine sends the dialog channel's framing texts
// ("cmd_begin", "cmd_list=...", "cmd_end", "cmd_body={...}") one per request in the parameter
// cmd; they land in the same chunk buffer and dispatcher as the page's own dialogs, under the
// same rules (nothing is allowed over HTTP that the page could not do). A request is served only
// when it carries the server's key and nothing a browser adds to a page's requests (see
// commandRefusal); its reply says whether its text was taken, after it has run.

#include "net/form_encoding.h"
#include "net/http_server.h"

#include "bridge/dialog_channel.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>

namespace posshell::net {

// The name of the UTF-8 encoding, the only one callers pass.
inline const QString Utf8Encoding = QStringLiteral("UTF-8");

// The key's header, and its field (query field of a GET, form field of a POST).
inline constexpr char KeyHeader[] = "X-Command-Server-Key";
inline constexpr char KeyField[] = "command_server_key";

// DecodeRequestParams: the request's parameters as name=value lines. GET: the lines joined with
// CR LF, converted from UTF-8 as a whole (not well-formed = nothing), then split again at every
// line break (CR LF, a lone LF or a lone CR); an "&" that was percent-encoded inside a value
// stays in it. POST: each line converted on its own. Other methods: nothing. With an encoding
// other than "UTF-8" the bytes are taken as Latin-1, unchanged. Returns false when no text was
// obtained.
bool DecodeRequestParams(const QByteArray& method, const Params& params, QStringList& lines,
                         const QString& encoding);

// The value of the first line whose name is cmd (any case): all after its first "=".
QString commandValue(const QStringList& lines);

// Why a request is refused before its parameters are read, or empty when it may be served: a
// request that a web page could have sent (it carries Origin, or Sec-Fetch-Site other than
// "none": a browser adds these to an <img>, a form post or a fetch, and a page cannot take them
// off), or one without the key (header or field, compared in constant time). An empty key
// refuses everything.
QByteArray commandRefusal(const HttpRequest& request, const QByteArray& key);

// The refusal for a request without usable parameters, and the reply to every served one.
QByteArray refusalText();
QByteArray fixedReply();
// The reply to a request whose text was not taken: returnjson with code "-1" and why.
QByteArray notTakenReply(const QByteArray& why);

// The command server's handling of one request, without the socket. Called on connection
// threads, several at once.
class CommandRequestHandler {
public:
    using Outcome = bridge::DialogChannel::Outcome;
    // Runs fn on the main thread and returns when it has run, or after bound, or when the
    // main thread takes no more work; fn may still be called after that (it then does nothing).
    using RunOnMainThread =
        std::function<void(std::function<void()> fn, std::chrono::milliseconds)>;
    // ProcessCommandText for a text from another program; main thread.
    using Execute = std::function<Outcome(const QString& text)>;

    struct Limits {
        std::chrono::milliseconds wait{60000}; // for the main thread to run the text
        int waiting = 32;                      // requests waiting for the main thread at once
    };

    CommandRequestHandler(QByteArray key, RunOnMainThread run, Execute execute, Limits limits)
        : key_(std::move(key)), run_(std::move(run)), execute_(std::move(execute)), limits_(limits)
    {}

    HttpReply handle(const HttpRequest& request) const;
    // Requests waiting for the main thread now.
    int waiting() const { return waiting_.load(); }

private:
    HttpReply runText(const QString& text) const;

    QByteArray key_;
    RunOnMainThread run_;
    Execute execute_;
    Limits limits_;
    mutable std::atomic<int> waiting_{0};
};

} // namespace posshell::net
