/*
 * Byte-level conversions for HTTP parameters: two form encoders that differ in which bytes stay
 * literal, a percent decoder that parseFormBody applies to each name and value, a UTF-8 round trip
 * through GBK, and a case-insensitive parameter lookup.
 */
#include "net/form_encoding.h"

#include "platform/textcodec.h"

#include <QList>

namespace posshell::net {

QByteArray formEncode(const QByteArray& bytes)
{
    return platform::formEncodeBytes(bytes, platform::HexCase::Lower);
}

QByteArray formEncodeForPage(const QByteArray& bytes)
{
    // The result is written into page script templates, mostly inside quotes: only bytes that
    // can neither end a quoted string (of any quote kind) nor start code or a comment stay.
    static constexpr char Digits[] = "0123456789abcdef";
    QByteArray out;
    // In the worst case each byte becomes three, as "%22" for a double quote.
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '.' || c == '_') {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            const auto b = static_cast<unsigned char>(c);
            out += '%';
            // The high nibble comes first, then the low one: the byte 0xE4 becomes "%e4".
            out += Digits[b >> 4];
            out += Digits[b & 0xf];
        }
    }
    return out;
}

QByteArray percentDecode(const QByteArray& bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < bytes.size() && platform::hexDigitValue(bytes[i + 1]) >= 0 &&
                   platform::hexDigitValue(bytes[i + 2]) >= 0) {
            // Two hexadecimal digits must follow "%": "%41" decodes, while a trailing "%4" or
            // "%zz" is copied as it is. "%2B" yields "+", which is not read again as a space
            // because the output is never rescanned.
            out += static_cast<char>(platform::hexDigitValue(bytes[i + 1]) * 16 +
                                     platform::hexDigitValue(bytes[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

Params parseFormBody(const QByteArray& body)
{
    Params params;
    // "a=1&&b" gives (a,"1") and (b,""); the empty field between the two "&" is skipped.
    for (const QByteArray& field : body.split('&')) {
        if (field.isEmpty())
            continue;
        const qsizetype eq = field.indexOf('=');
        if (eq < 0)
            params.emplace_back(percentDecode(field), QByteArray());
        else
            params.emplace_back(percentDecode(field.left(eq)), percentDecode(field.mid(eq + 1)));
    }
    return params;
}

QByteArray throughCodePage(const QByteArray& utf8)
{
    // The GBK conversion runs only on well-formed UTF-8; anything else gives an empty result.
    if (!platform::isValidUtf8(utf8))
        return {};
    return platform::fromGbk(platform::toGbk(QString::fromUtf8(utf8))).toUtf8();
}

const Param* findParam(const Params& params, const QByteArray& name)
{
    for (const Param& p : params) {
        // The returned pointer points into params and stays valid only while that vector is
        // unchanged.
        if (p.first.compare(name, Qt::CaseInsensitive) == 0)
            return &p;
    }
    return nullptr;
}

} // namespace posshell::net
