/*
 * Serves the command server's requests on connection threads. commandRefusal screens a request for
 * browser headers and the key, DecodeRequestParams turns its parameters into name=value lines, and
 * commandValue picks out the cmd text. runText then hands that text to the main thread through
 * run_ and waits for it. A shared Job records whether the main thread has started the text, so a
 * request already answered with a timeout never runs it later. Replies are returnjson texts built
 * by fixedReply and notTakenReply.
 */
#include "net/command_server.h"
#include "net/names.h"

#include "platform/textcodec.h"

#include <QDebug>
#include <QRegularExpression>

#include <memory>
#include <mutex>

namespace posshell::net {
namespace {

// Any encoding name other than UTF-8 (in any letter case) takes the bytes unchanged as Latin-1 and
// never clears ok. Bytes that are not well-formed UTF-8 give an empty text with ok set to false.
QString decodeText(const QByteArray& bytes, const QString& encoding, bool* ok)
{
    if (encoding.compare(Utf8Encoding, Qt::CaseInsensitive) != 0)
        return QString::fromLatin1(bytes);
    if (!platform::isValidUtf8(bytes)) {
        *ok = false;
        return {};
    }
    return QString::fromUtf8(bytes);
}

QByteArray line(const Param& p)
{
    return p.first + '=' + p.second;
}

// Equal in a time that does not depend on where the first difference is.
bool sameKey(const QByteArray& given, const QByteArray& key)
{
    // An empty given key or an empty key is never equal. A length mismatch sets diff at the start,
    // and the loop still runs key.size() times, reading given cyclically, so the work depends only
    // on the key's length. For key "abc" and given "ab", diff starts at 1 and stays nonzero.
    if (given.isEmpty() || key.isEmpty())
        return false;
    unsigned char diff = given.size() == key.size() ? 0 : 1;
    for (qsizetype i = 0; i < key.size(); ++i)
        diff |= static_cast<unsigned char>(key[i] ^ given[i % given.size()]);
    return diff == 0;
}

// One text's way through the main thread. Lock: lock guards state and outcome.
struct Job {
    // Waiting lasts until the main thread starts the job. Abandoned means the request thread gave
    // up first, so the main thread must skip it. Running and Finished are set by the main thread.
    enum class State { Waiting, Running, Finished, Abandoned };
    std::mutex lock;
    State state = State::Waiting;
    CommandRequestHandler::Outcome outcome{};
};

HttpReply notTaken(int status, const QByteArray& why)
{
    HttpReply reply;
    reply.status = status;
    reply.body = notTakenReply(why);
    return reply;
}

} // namespace

bool DecodeRequestParams(const QByteArray& method, const Params& params, QStringList& lines,
                         const QString& encoding)
{
    lines.clear();
    const QByteArray verb = method.toUpper();
    if (verb == "GET") {
        // GET parameters a=1 and b=x%0Ay arrive as (a,"1") and (b,"x\ny"). Joined they become
        // "a=1\r\nb=x\ny", and split again they give three lines: "a=1", "b=x" and "y". So a line
        // break inside a value starts a new line.
        QByteArray joined;
        for (const Param& p : params) {
            if (!joined.isEmpty())
                joined += "\r\n";
            joined += line(p);
        }
        bool ok = true;
        const QString text = decodeText(joined, encoding, &ok);
        // As a string list reads text: a trailing line break ends the last line, it does not
        // start an empty one.
        static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
        // Splitting an empty text would give one empty line; skipping it keeps lines empty.
        if (!text.isEmpty())
            lines = text.split(lineBreak);
        if (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
            lines.removeLast();
    } else if (verb == "POST") {
        for (const Param& p : params) {
            bool ok = true;
            lines << decodeText(line(p), encoding, &ok);
        }
    }
    // The lines joined with CR LF must not be empty. An unknown method gives false, but two empty
    // POST lines join to "\r\n" and so give true.
    return !lines.join(QStringLiteral("\r\n")).isEmpty();
}

QString commandValue(const QStringList& lines)
{
    for (const QString& l : lines) {
        // For "cmd=a=b" the value is "a=b". A line "CMD" with no "=" still matches, gives an empty
        // value and ends the search.
        const qsizetype eq = l.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? l : l.left(eq);
        if (name.compare(QLatin1String(param::Command), Qt::CaseInsensitive) == 0)
            return eq < 0 ? QString() : l.mid(eq + 1);
    }
    return {};
}

QByteArray commandRefusal(const HttpRequest& request, const QByteArray& key)
{
    // The browser-header checks come before the key, so a request carrying Origin is refused even
    // when it has the right key.
    if (findParam(request.headers, "Origin"))
        return "a request from a web page (Origin)";
    if (const Param* site = findParam(request.headers, "Sec-Fetch-Site");
        site && site->second.trimmed().compare("none", Qt::CaseInsensitive) != 0)
        return "a request from a web page (Sec-Fetch-Site)";
    // A key header, when present, is the one compared; the field is read only when the header is
    // absent, so a right field cannot rescue a wrong header.
    const Param* given = findParam(request.headers, KeyHeader);
    if (!given)
        given = findParam(request.params, KeyField);
    if (key.isEmpty() || !given || !sameKey(given->second, key))
        return "no valid command_server_key";
    return {};
}

QByteArray refusalText()
{
    return (QStringLiteral("请求无效，所有的请求编码必须为") + Utf8Encoding +
            QStringLiteral("格式，url里的所有参数值请做urlencode编码！"))
        .toUtf8();
}

QByteArray fixedReply()
{
    return QByteArrayLiteral(R"(returnjson({ "code": "1","msg": "ok" }))");
}

QByteArray notTakenReply(const QByteArray& why)
{
    return R"(returnjson({ "code": "-1","msg": ")" + why + R"(" }))";
}

HttpReply CommandRequestHandler::handle(const HttpRequest& request) const
{
    // Every refused request gets the same 403 body; the reason is only logged.
    if (const QByteArray why = commandRefusal(request, key_); !why.isEmpty()) {
        qInfo().noquote() << "command server: refused," << why;
        return notTaken(403, "forbidden");
    }
    HttpReply reply;
    QStringList lines;
    // When no usable text is obtained, the reply carries refusalText, and no status is set here.
    if (!DecodeRequestParams(request.method, request.params, lines, Utf8Encoding)) {
        reply.body = refusalText();
        return reply;
    }
    // A request with no cmd line passes an empty text on to runText.
    return runText(commandValue(lines));
}

HttpReply CommandRequestHandler::runText(const QString& text) const
{
    // A bounded number of requests wait for the main thread; the others are turned away at once
    // rather than piling up behind a busy till.
    if (waiting_.fetch_add(1) >= limits_.waiting) {
        // fetch_add returns the count before this request. With waiting set to 32, the 33rd
        // request to arrive while 32 wait sees 32, is turned away, and its increment is undone
        // here.
        waiting_.fetch_sub(1);
        qInfo() << "command server: refused, too many requests waiting";
        return notTaken(503, "busy");
    }
    // Held by shared_ptr because the closure may run on the main thread after run_ has returned
    // and this function has left.
    auto job = std::make_shared<Job>();
    // run_ blocks until the closure has run, its bound has passed or the main thread takes no more
    // work. The closure checks and sets the state under the job's lock, so it and the code after
    // run_ never both act.
    run_(
        [job, execute = execute_, text] {
            {
                std::lock_guard lock(job->lock);
                if (job->state != Job::State::Waiting)
                    return; // its request has been answered: it must not run now
                job->state = Job::State::Running;
            }
            const Outcome outcome = execute(text);
            std::lock_guard lock(job->lock);
            job->outcome = outcome;
            job->state = Job::State::Finished;
        },
        limits_.wait);
    // A request counts as waiting only while blocked in run_; reading the state below no longer
    // holds a waiting slot.
    waiting_.fetch_sub(1);

    std::lock_guard lock(job->lock);
    switch (job->state) {
    // Still waiting: the job is marked Abandoned, so if the main thread reaches the closure later,
    // it returns without running the text.
    case Job::State::Waiting:
        job->state = Job::State::Abandoned;
        qInfo() << "command server: dropped, the main thread did not take it in time";
        return notTaken(503, "timed out, not run");
    // Already started: the text will finish on the main thread, but its outcome is not awaited.
    case Job::State::Running:
        return notTaken(503, "timed out, still running");
    case Job::State::Abandoned:
        break;
    case Job::State::Finished:
        // Cleared, Appended and Ran all count as taken and get the one fixed reply.
        switch (job->outcome) {
        case Outcome::Cleared:
        case Outcome::Appended:
        case Outcome::Ran: {
            HttpReply reply;
            reply.body = fixedReply();
            return reply;
        }
        case Outcome::Malformed:
            return notTaken(200, "not a JSON object, not run");
        case Outcome::NotACommand:
            return notTaken(200, "not a command");
        case Outcome::Overflow:
            return notTaken(413, "chunk buffer full, command dropped");
        }
        break;
    }
    // Reached only from the cases above that return no reply.
    return notTaken(500, "internal error");
}

} // namespace posshell::net
