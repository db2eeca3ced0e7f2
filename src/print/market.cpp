/*
 * Builds the signed address of the template market page and takes apart the private links that
 * page offers. marketRandomText and marketAddress produce the request, and the signature is
 * computed over the sorted query before its non-ASCII characters are re-encoded. decodeMarketLink,
 * splitLinkParams and linkParam undo a link's percent encoding, split its query into items and
 * look one up. The functions keep no state.
 */
#include "print/market.h"

#include "print/digest.h"
#include "platform/http_client.h"
#include "platform/textcodec.h"

#include <algorithm>

namespace posshell::print {

QString marketRandomText(const QDateTime& now, int number)
{
    // The 12-digit time stamp and the zero-padded number (42 gives "00000042") form a 20-character
    // text, and that text is hashed.
    return TextMD5(now.toString(QStringLiteral("yyMMddHHmmss")) +
                   QStringLiteral("%1").arg(number, 8, 10, QLatin1Char('0')));
}

QString marketAddress(const TemplateServices& services, const QString& userKey,
                      const QString& templateId, const QString& templateType,
                      const QString& randomText)
{
    // ver and rndstr are always sent. An empty optional value leaves its item out entirely rather
    // than sending "name=".
    QStringList items{QStringLiteral("ver=1.1"), QStringLiteral("rndstr=") + randomText};
    if (!userKey.isEmpty())
        items << QStringLiteral("user_key=") + userKey;
    if (!templateId.isEmpty())
        items << QStringLiteral("mb_id=") + templateId;
    if (!templateType.isEmpty())
        items << QStringLiteral("mb_type=") + templateType;
    // Whole items are compared, so with every item present the order is mb_id, mb_type, rndstr,
    // user_key, ver.
    std::sort(items.begin(), items.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    const QString query = items.join(QLatin1Char('&'));
    // The signature covers the query before encoding, plus "&key=" and the signing text. The
    // signing text itself never appears in the address.
    const QString sign = TextMD5(query + QStringLiteral("&key=") + services.marketSignText);
    // The values go out as the tills sent them: in GBK, the code page the signature was made
    // over, percent-encoded (UTF-8 here would fail the server's check of the signature).
    // ASCII stays as written (the browser escapes blanks on the way out).
    QString sent;
    for (qsizetype i = 0; i < query.size(); ++i) {
        // A surrogate pair is taken as one character, so ansiAddress gets it whole. Only
        // characters at or above 0x80 are encoded, and "&" or "=" inside a value passes unchanged.
        const qsizetype len = query[i].isHighSurrogate() && i + 1 < query.size() ? 2 : 1;
        const QString c = query.mid(i, len);
        sent += query[i].unicode() < 0x80 ? c : QString::fromLatin1(platform::http::ansiAddress(c));
        i += len - 1;
    }
    return services.marketServer + QStringLiteral("/moban.asp?") + sent + QStringLiteral("&sign=") +
           sign;
}

QString decodeMarketLink(const QString& address)
{
    // Decoding works on bytes, so the escaped bytes of one multi-byte character are joined before
    // they are read back as UTF-8.
    const QByteArray in = address.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    using platform::hexDigitValue;
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            const int hi = i + 1 < in.size() ? hexDigitValue(in[i + 1]) : -1;
            const int lo = i + 2 < in.size() ? hexDigitValue(in[i + 2]) : -1;
            // "%41" gives "A". "%00", "%4G" and a "%" cut off at the end produce nothing, and
            // reading resumes after the two skipped characters.
            if (hi >= 0 && lo >= 0 && (hi | lo) != 0)
                out += static_cast<char>(hi * 16 + lo);
            i += 2; // a malformed or zero sequence goes with its two characters
        } else {
            out += c;
        }
    }
    return QString::fromUtf8(out);
}

QStringList splitLinkParams(const QString& text)
{
    QStringList items;
    QString current;
    // Quoting only counts at the start of an item. Inside quotes, "&" and tabs are kept and the
    // quote marks are dropped, so "\"a&b\"&c=1" gives "a&b" and "c=1". Empty items between
    // separators are dropped.
    bool quoted = false;
    bool atStart = true;
    for (const QChar c : text) {
        if (quoted) {
            if (c == QLatin1Char('"'))
                quoted = false;
            else
                current += c;
            continue;
        }
        if (atStart && c == QLatin1Char('"')) {
            quoted = true;
            atStart = false;
            continue;
        }
        if (c == QLatin1Char('&') || c == QLatin1Char('\t') || c == QLatin1Char('\n') ||
            c == QLatin1Char('\r')) {
            if (!current.isEmpty())
                items << current;
            current.clear();
            atStart = true;
            continue;
        }
        atStart = false;
        current += c;
    }
    if (!current.isEmpty())
        items << current;
    return items;
}

QString linkParam(const QStringList& items, const QString& name)
{
    // The prefix includes "=", so "mb" does not match "mb_id=1". The first match wins, and the
    // value keeps any further "=", e.g. "MB_ID=7" under "mb_id" gives "7".
    const QString prefix = name + QLatin1Char('=');
    for (const QString& item : items)
        if (item.startsWith(prefix, Qt::CaseInsensitive))
            return item.mid(prefix.size());
    return {};
}

} // namespace posshell::print
