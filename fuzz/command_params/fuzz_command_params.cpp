// The command server's reading of a request's parameters: DecodeRequestParams over the fields
// of a query string or form body, then the cmd line taken from them. The first byte picks the
// method (GET, POST, another) and the encoding (UTF-8 or another, read as Latin-1); the rest is
// the query string or body.

#include "fuzz_support.h"
#include "net/command_server.h"
#include "net/form_encoding.h"

using namespace posshell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const QByteArray Methods[] = {"GET", "post", "PUT"};
    const QByteArray method = Methods[data[0] % 3];
    const QString encoding = (data[0] & 0x10) ? QStringLiteral("GBK") : net::Utf8Encoding;
    const net::Params params = net::parseFormBody(fuzz::bytes(data + 1, size - 1));

    QStringList lines{QStringLiteral("left over")};
    const bool got = net::DecodeRequestParams(method, params, lines, encoding);
    if (got != !lines.join(QStringLiteral("\r\n")).isEmpty())
        fuzz::fail();
    const bool latin1 = encoding != net::Utf8Encoding;
    if (method == "PUT" && (got || !lines.isEmpty()))
        fuzz::fail();
    if (method == "post") {
        // One line per field, each on its own.
        if (lines.size() != static_cast<qsizetype>(params.size()))
            fuzz::fail();
        for (size_t i = 0; latin1 && i < params.size(); ++i) {
            if (lines[static_cast<qsizetype>(i)] !=
                QString::fromLatin1(params[i].first + '=' + params[i].second))
                fuzz::fail();
        }
    }
    if (method == "GET") {
        // Split at every line break: none is left inside a line.
        for (const QString& line : lines) {
            if (line.contains(QLatin1Char('\r')) || line.contains(QLatin1Char('\n')))
                fuzz::fail();
        }
    }
    // The command is what follows "cmd=" in one of the lines.
    const QString command = net::commandValue(lines);
    if (!command.isEmpty()) {
        bool found = false;
        for (const QString& line : lines)
            found = found || line.endsWith(command);
        if (!found)
            fuzz::fail();
    }
    return 0;
}
