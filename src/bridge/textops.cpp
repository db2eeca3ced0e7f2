/*
 * Text helpers for answers to the page: placeholder replacement, decoding "#13"/"#10" line-break
 * markers, escaping text into a script string literal, backslash-escaping program output, reading
 * "key=" fields of console messages and splitting a command line into words. Each function takes a
 * QString and returns a new one, with no shared state, so callers can chain them freely; readIni,
 * for one, escapes a value with escapeForScript before replaceAll puts it into a template.
 */
#include "bridge/textops.h"

#include <QStringList>

namespace posshell::bridge {

QString replaceAll(const QString& text, const QString& pattern, const QString& replacement)
{
    // An empty pattern or empty text returns the input unchanged, so the search loop never runs
    // with a zero-length needle.
    if (pattern.isEmpty() || text.isEmpty())
        return text;
    QString out;
    // Reserving the input size suits replacements about as long as the pattern; longer ones just
    // grow the buffer.
    out.reserve(text.size());
    qsizetype from = 0;
    for (;;) {
        // The search resumes after the previous match, so replaced text is never searched again:
        // for "a[val]b[val]" with "x", at=1 gives from=6, at=7 gives from=12, then -1, giving
        // "axbx".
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
    // Neither replacement produces '#', so the second pass only matches markers already in the
    // text; "#13#10" becomes CR LF.
    return replaceAll(replaceAll(text, QStringLiteral("#13"), QStringLiteral("\r")),
                      QStringLiteral("#10"), QStringLiteral("\n"));
}

namespace {

// How c is written inside a script literal, or 0 when it stands for itself.
char simpleEscape(char16_t c)
{
    switch (c) {
    case u'\\':
        return '\\';
    case u'"':
        return '"';
    case u'\'':
        return '\'';
    case u'\r':
        return 'r';
    case u'\n':
        return 'n';
    default:
        return 0;
    }
}

bool needsUnicodeEscape(const QChar* data, qsizetype i, qsizetype n)
{
    const char16_t c = data[i].unicode();
    if (c < 0x20 || c == 0x7f || c == u'`' || c == u'$' || c == u'<' || c == u'>' || c == 0x2028 ||
        c == 0x2029)
        return true;
    // A proper surrogate pair passes unchanged; only a half whose partner is missing on the
    // expected side is escaped.
    if (QChar::isHighSurrogate(c))
        return i + 1 >= n || !data[i + 1].isLowSurrogate();
    if (QChar::isLowSurrogate(c))
        return i == 0 || !data[i - 1].isHighSurrogate();
    return false;
}

} // namespace

QString escapeForScript(const QString& text)
{
    // Results run to megabytes: copy the runs between the characters to escape in bulk.
    static const char hex[] = "0123456789abcdef";
    const QChar* data = text.constData();
    const qsizetype n = text.size();
    QString out;
    // The headroom suits a few escapes: 1600 characters reserve 1708; more escapes just grow the
    // buffer.
    out.reserve(n + n / 16 + 8);
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = data[i].unicode();
        const char simple = simpleEscape(c);
        // Most characters take this path and stay in the pending run, which is copied later in one
        // append.
        if (!simple && !needsUnicodeEscape(data, i, n))
            continue;
        out.append(data + runStart, i - runStart);
        out.append(QLatin1Char('\\'));
        if (simple) {
            out.append(QLatin1Char(simple));
        } else {
            out.append(QLatin1Char('u'));
            for (int shift = 12; shift >= 0; shift -= 4)
                out.append(QLatin1Char(hex[(c >> shift) & 0xf]));
        }
        runStart = i + 1;
    }
    // The tail after the last escape, or the whole text when nothing needed escaping.
    out.append(data + runStart, n - runStart);
    return out;
}

QString backslashEscaped(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 16 + 8);
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        // Only these four characters are escaped; tabs and other control characters pass
        // unchanged.
        if (c == u'\\' || c == u'"')
            out.append(QLatin1Char('\\')).append(ch);
        else if (c == u'\r')
            out.append(QLatin1String("\\r"));
        else if (c == u'\n')
            out.append(QLatin1String("\\n"));
        else
            out.append(ch);
    }
    return out;
}

QString getCommandField(const QString& message, const QString& key)
{
    const QString needle = key + QLatin1Char('=');
    // A plain substring search from the start, not tied to line starts; for "code=1\r\n" and key
    // "code": at=0, start=5, end=6, result "1".
    qsizetype at = message.indexOf(needle, 0, Qt::CaseSensitive);
    if (at < 0)
        return {};
    qsizetype start = at + needle.size();
    qsizetype end = message.indexOf(QLatin1String("\r\n"), start);
    // A value not ended by CR LF counts as absent, even when it runs to the end of the message.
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
        // Quotes toggle grouping and are dropped; a backslash has no special meaning here.
        if (c == QLatin1Char('"')) {
            inQuotes = !inQuotes;
            // A quote marks a word even when nothing follows, so for  a "b c" ""  the words are a,
            // b c and the empty string.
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
    // An unclosed quote keeps the rest of the line, blanks included, in the last word.
    if (haveWord)
        words << cur;
    return words;
}

} // namespace posshell::bridge
