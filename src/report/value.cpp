#include "report/value.h"

#include <cmath>
#include <cstdio>

namespace posshell::report
{

ReportError::ReportError(const QString& message) : std::runtime_error(message.toStdString()) {}

QString formatGeneral(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    if (value == 0)
        return QStringLiteral("0");
    char buf[64];
    // Round to 15 significant digits first: the decision between fixed and scientific form is
    // taken on the rounded value, as is the digit string.
    std::snprintf(buf, sizeof buf, "%.14e", value);
    const double rounded = std::strtod(buf, nullptr);
    const double magnitude = std::fabs(rounded);
    const int exponent = static_cast<int>(std::floor(std::log10(magnitude)));
    // The log10 of values such as 999999999999999.9 rounds up; the rounded text is authoritative.
    const int textExponent = std::atoi(std::strchr(buf, 'e') + 1);
    const int e = textExponent != exponent ? textExponent : exponent;
    if (e < 15 && magnitude >= 0.00001) {
        const int decimals = std::max(0, 14 - e);
        std::snprintf(buf, sizeof buf, "%.*f", decimals, rounded);
        QString s = QString::fromLatin1(buf);
        if (s.contains(QLatin1Char('.'))) {
            while (s.endsWith(QLatin1Char('0')))
                s.chop(1);
            if (s.endsWith(QLatin1Char('.')))
                s.chop(1);
        }
        return s;
    }
    // Scientific: mantissa without trailing zeros, exponent with its sign only when negative.
    std::snprintf(buf, sizeof buf, "%.14E", rounded);
    QString s = QString::fromLatin1(buf);
    const int ePos = s.indexOf(QLatin1Char('E'));
    QString mantissa = s.left(ePos);
    if (mantissa.contains(QLatin1Char('.'))) {
        while (mantissa.endsWith(QLatin1Char('0')))
            mantissa.chop(1);
        if (mantissa.endsWith(QLatin1Char('.')))
            mantissa.chop(1);
    }
    const int exp = s.mid(ePos + 1).toInt();
    return mantissa + QLatin1Char('E') + QString::number(exp);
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
    return text_.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
           text_ == QLatin1String("1");
}

} // namespace posshell::report
