#pragma once
// The values report expressions compute with: numbers, texts and truth values, converted the
// way receipt templates expect (data arrives as texts, arithmetic reads them as numbers).

#include <QString>

#include <optional>
#include <stdexcept>

namespace posshell::report {

// A failure while loading a template or computing a report. The message names the template
// object and the text involved, so that it can be shown to the cashier as it is.
class ReportError : public std::runtime_error {
public:
    explicit ReportError(const QString& message);
    QString text() const { return QString::fromUtf8(what()); }
};

// Writes a number in the general form of up to 15 significant digits with "." as decimal
// point and no trailing zeros: fixed notation while the value has at most 15 digits before the
// point and a magnitude of at least 0.00001, scientific notation otherwise (0.1, 100, 12.5,
// 1E20, 1E-6). Not-a-number and infinities are written as "NAN", "INF" and "-INF".
QString formatGeneral(double value);

// Reads a text as a number: optional blanks and sign, digits with at most one ".", an optional
// exponent. Returns nothing for anything else (the empty text included).
std::optional<double> parseNumber(const QString& text);

// One computed value.
class Value {
public:
    enum class Kind { Text, Number, Boolean };

    Value() = default;
    static Value text(QString t);
    static Value number(double n);
    static Value boolean(bool b);

    Kind kind() const { return kind_; }
    bool isNumber() const { return kind_ == Kind::Number; }
    bool isText() const { return kind_ == Kind::Text; }

    // The text a memo shows: numbers in the general form, truth values as "True"/"False".
    QString toText() const;
    // The number for arithmetic; nothing when a text is not a number.
    std::optional<double> toNumber() const;
    // Truth: a boolean, a non-zero number, or a text "True"/"1" (any case).
    bool toBool() const;

private:
    Kind kind_ = Kind::Text;
    QString text_;
    double number_ = 0;
    bool boolean_ = false;
};

} // namespace posshell::report
