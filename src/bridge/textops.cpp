#include "bridge/textops.h"

#include <QStringList>

namespace posshell::bridge {

QString replaceAll(const QString& text, const QString& pattern, const QString& replacement)
{
    if (pattern.isEmpty() || text.isEmpty())
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype from = 0;
    for (;;) {
        qsizetype at = text.indexOf(pattern, from, Qt::CaseSensitive);
        if (at < 0)
            break;
        out.append(QStringView(text).mid(from, at - from));
        out.append(replacement);
        from = at + pattern.size();
    }
    out.append(QStringView(text).mid(from));
    return out;
}

QString decodeLineBreaks(const QString& text)
{
    return replaceAll(replaceAll(text, QStringLiteral("#13"), QStringLiteral("\r")),
                      QStringLiteral("#10"), QStringLiteral("\n"));
}

QString escapeForScript(const QString& text)
{
    // Results run to megabytes: copy the runs between the four characters in bulk.
    const QChar* data = text.constData();
    const qsizetype n = text.size();
    QString out;
    out.reserve(n + n / 16 + 8);
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = data[i].unicode();
        if (c != u'\\' && c != u'"' && c != u'\r' && c != u'\n')
            continue;
        out.append(data + runStart, i - runStart);
        out.append(QLatin1Char('\\'));
        out.append(c == u'\r' ? QLatin1Char('r') : c == u'\n' ? QLatin1Char('n') : QChar(c));
        runStart = i + 1;
    }
    out.append(data + runStart, n - runStart);
    return out;
}

QString getCommandField(const QString& message, const QString& key)
{
    const QString needle = key + QLatin1Char('=');
    qsizetype at = message.indexOf(needle, 0, Qt::CaseSensitive);
    if (at < 0)
        return {};
    qsizetype start = at + needle.size();
    qsizetype end = message.indexOf(QLatin1String("\r\n"), start);
    if (end < 0)
        return {};
    return message.mid(start, end - start);
}

QStringList splitCommandLine(const QString& line)
{
    QStringList words;
    QString cur;
    bool inQuotes = false;
    bool haveWord = false;
    for (QChar c : line) {
        if (c == QLatin1Char('"')) {
            inQuotes = !inQuotes;
            haveWord = true;
        } else if (!inQuotes && (c == QLatin1Char(' ') || c == QLatin1Char('\t'))) {
            if (haveWord)
                words << cur;
            cur.clear();
            haveWord = false;
        } else {
            cur += c;
            haveWord = true;
        }
    }
    if (haveWord)
        words << cur;
    return words;
}

} // namespace posshell::bridge
