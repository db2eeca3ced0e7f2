#pragma once
// Report expressions: the language of the "[...]" parts of memo texts. Variables, dataset
// fields, literals, arithmetic, comparisons, concatenation, IIF, FormatFloat and the functions
// a host registers (see docs/rmf-format.md for the grammar).

#include "report/value.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace posshell::report {

class FunctionArgs;

// The deepest nesting an expression may have - parentheses, prefix operators, operands of
// operator chains, calls within call arguments - before it fails with a ReportError: a template
// must not exhaust the stack.
inline constexpr int MaxExpressionDepth = 256;

// What an expression reads from the report that evaluates it.
class EvalContext {
public:
    virtual ~EvalContext() = default;
    // A plain name: a global variable ("_total") or a built-in one (PAGE#, TOTALPAGES, DATE,
    // TIME, LINE#). Throws ReportError for an unknown name.
    virtual Value variable(const QString& name) = 0;
    // alias.field of a visible dataset. Throws ReportError for an unknown alias.
    virtual Value field(const QString& alias, const QString& field) = 0;
    // A function other than the built-in ones. Returns false when no function has that name.
    virtual bool callFunction(const QString& name, FunctionArgs& args, Value& result) = 0;
};

struct Node;

// A parsed expression. Arguments of calls are kept as written and parsed when first evaluated,
// so that functions taking an argument "as written" may receive texts that are no expression.
class Expression {
public:
    // Throws ReportError (message: what is wrong and where in the text) on a syntax error.
    static Expression parse(const QString& text);
    Value evaluate(EvalContext& context) const;
    const QString& source() const { return source_; }

    Expression();
    ~Expression();
    Expression(Expression&&) noexcept;
    Expression& operator=(Expression&&) noexcept;

private:
    QString source_;
    std::shared_ptr<Node> root_;
};

// The arguments of one function call: each as written (a quoted literal stands for its content)
// or evaluated on request.
class FunctionArgs {
public:
    FunctionArgs(const std::vector<QString>* written,
                 std::vector<std::unique_ptr<Expression>>* parsed, EvalContext* context,
                 QString functionName);
    int count() const { return static_cast<int>(written_->size()); }
    // The argument's text between the commas, trimmed; quotes of a string literal removed.
    QString written(int index) const;
    // The argument evaluated as an expression. Throws ReportError.
    Value value(int index);
    // The argument as written, which must be an integer literal. Throws ReportError otherwise.
    int writtenInteger(int index) const;
    // Throws ReportError unless the call has exactly n arguments.
    void expectCount(int n) const;
    const QString& functionName() const { return name_; }

private:
    const std::vector<QString>* written_;
    std::vector<std::unique_ptr<Expression>>* parsed_;
    EvalContext* context_;
    QString name_;
};

// A memo text cut into literal parts and "[expression]" parts. Brackets nest, and brackets
// inside quoted literals of an expression do not count.
class TemplateText {
public:
    // Throws ReportError for an unclosed "[" or a syntax error inside one.
    static TemplateText parse(const QString& text);
    QString evaluate(EvalContext& context) const;
    bool isPlain() const
    {
        return parts_.size() <= 1 && (parts_.empty() || !parts_[0].isExpression);
    }
    bool mentions(const QString& word) const; // case-insensitive, for TOTALPAGES

private:
    struct Part {
        bool isExpression = false;
        QString text;
        std::shared_ptr<Expression> expression;
    };
    std::vector<Part> parts_;
};

// Delphi FormatFloat-style formatting: "0.00", "#,##0.00", "0.##", literal prefix and suffix
// ("¥0.00元"); a second section after ";" is used for negative values.
QString formatFloat(const QString& format, double value);

} // namespace posshell::report
