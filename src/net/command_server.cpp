#include "net/command_server.h"

#include "platform/textcodec.h"

namespace posshell::net {
namespace {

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

} // namespace

bool DecodeRequestParams(const QByteArray& method, const Params& params, QStringList& lines,
                         const QString& encoding)
{
    lines.clear();
    const QByteArray verb = method.toUpper();
    if (verb == "GET") {
        QByteArray joined;
        for (const Param& p : params) {
            if (!joined.isEmpty())
                joined += "\r\n";
            joined += line(p);
        }
        bool ok = true;
        QString text = decodeText(joined, encoding, &ok);
        text.replace(QLatin1Char('&'), QStringLiteral("\r\n"));
        if (!text.isEmpty())
            lines = text.split(QStringLiteral("\r\n"));
    } else if (verb == "POST") {
        for (const Param& p : params) {
            bool ok = true;
            lines << decodeText(line(p), encoding, &ok);
        }
    }
    return !lines.join(QStringLiteral("\r\n")).isEmpty();
}

QString commandValue(const QStringList& lines)
{
    for (const QString& l : lines) {
        const qsizetype eq = l.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? l : l.left(eq);
        if (name.compare(QStringLiteral("cmd"), Qt::CaseInsensitive) == 0)
            return eq < 0 ? QString() : l.mid(eq + 1);
    }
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

QByteArray notRunReply()
{
    return QByteArrayLiteral(R"(returnjson({ "code": "-1","msg": "busy" }))");
}

HttpReply CommandRequestHandler::handle(const HttpRequest& request) const
{
    HttpReply reply;
    QStringList lines;
    if (!DecodeRequestParams(request.method, request.params, lines, Utf8Encoding)) {
        reply.body = refusalText();
        return reply;
    }
    reply.body = runCommand_(commandValue(lines)) ? fixedReply() : notRunReply();
    return reply;
}

} // namespace posshell::net
