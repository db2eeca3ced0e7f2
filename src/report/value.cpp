/*
 * Implements the report value layer: number formatting and parsing, plus the conversions of Value.
 * A Value holds a kind tag beside separate text, number and truth fields; each factory sets the
 * tag and only its own field. Each conversion switches on the tag, and the Text case breaks out to
 * shared text handling: toText uses formatGeneral, and toNumber uses parseNumber.
 */
#include "report/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace posshell::report {

ReportError::ReportError(const QString& message) : std::runtime_error(message.toStdString()) {}

QString formatGeneral(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    // Catches -0 too, so negative zero prints "0" rather than "-0".
    if (value == 0)
        return QStringLiteral("0");
    // "%.15g": 15 significant digits without trailing zeros; fixed notation for decimal
    // exponents -4 to 14, scientific otherwise.
    char buf[64];
    // General format with precision 15 matches "%.15g". Its output fits the 64-byte buffer, which
    // leaves room for the terminator written next, so atoi stops at the end.
    char* end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15).ptr;
    *end = 0;
    char* e = std::find(buf, end, 'e');
    if (e == end)
        return QString::fromLatin1(buf, end - buf);
    const int exponent = std::atoi(e + 1);
    // For example, 0.0000123 comes out as "1.23e-05". The fixed form with 19 decimals keeps digits
    // 5 to 19, and stripping the zeros gives "0.0000123". A nonzero digit always stops the strip
    // before the point.
    if (exponent == -5) {
        // Still fixed here (magnitudes from 0.00001): 19 decimals keep 15 significant digits.
        end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 19).ptr;
        while (end[-1] == '0')
            --end;
        return QString::fromLatin1(buf, end - buf);
    }
    // The mantissa is kept, and QString::number drops the exponent's "+" and leading zeros, so
    // "1e+20" becomes "1E20".
    QString out = QString::fromLatin1(buf, e - buf);
    out += QLatin1Char('E');
    out += QString::number(exponent);
    return out;
}

std::optional<double> parseNumber(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    int i = 0;
    if (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-'))
        ++i;
    int digits = 0;
    // isDigit also accepts non-ASCII decimal digits, so the check below 128 keeps the text Latin-1
    // for strtod.
    while (i < t.size() && t[i].isDigit() && t[i].unicode() < 128) {
        ++i;
        ++digits;
    }
    if (i < t.size() && t[i] == QLatin1Char('.')) {
        ++i;
        while (i < t.size() && t[i].unicode() < 128 && t[i].isDigit()) {
            ++i;
            ++digits;
        }
    }
    // Digits on either side of the point count, so ".5" and "5." pass while "." and "-" fail.
    if (digits == 0)
        return std::nullopt;
    if (i < t.size() && (t[i] == QLatin1Char('e') || t[i] == QLatin1Char('E'))) {
        ++i;
        if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-')))
            ++i;
        int expDigits = 0;
        while (i < t.size() && t[i].unicode() < 128 && t[i].isDigit()) {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0)
            return std::nullopt;
    }
    // Any trailing character fails, so " -1.5e3 " gives -1500 but "12abc" gives nothing.
    if (i != t.size())
        return std::nullopt;
    return std::strtod(t.toLatin1().constData(), nullptr);
}

Value Value::text(QString t)
{
    Value v;
    v.kind_ = Kind::Text;
    v.text_ = std::move(t);
    return v;
}

Value Value::number(double n)
{
    Value v;
    v.kind_ = Kind::Number;
    v.number_ = n;
    return v;
}

Value Value::boolean(bool b)
{
    Value v;
    v.kind_ = Kind::Boolean;
    v.boolean_ = b;
    return v;
}

QString Value::toText() const
{
    switch (kind_) {
    case Kind::Number:
        return formatGeneral(number_);
    case Kind::Boolean:
        return boolean_ ? QStringLiteral("True") : QStringLiteral("False");
    case Kind::Text:
        break;
    }
    return text_;
}

std::optional<double> Value::toNumber() const
{
    switch (kind_) {
    case Kind::Number:
        return number_;
    case Kind::Boolean:
        return boolean_ ? 1.0 : 0.0;
    case Kind::Text:
        break;
    }
    // Texts go through parseNumber, so "abc" and "" yield nothing.
    return parseNumber(text_);
}

bool Value::toBool() const
{
    switch (kind_) {
    case Kind::Boolean:
        return boolean_;
    case Kind::Number:
        return number_ != 0;
    case Kind::Text:
        break;
    }
    // Only these two texts are true: "TRUE" is true, while "1.0" and "yes" are false.
    return text_.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
           text_ == QLatin1String("1");
}

} // namespace posshell::report
