/*
 * Parses report expression text into trees of Node and evaluates them against an EvalContext, and
 * also cuts memo text into literal and "[...]" parts and formats numbers Delphi-style. Parser
 * builds the tree by recursive descent, but it keeps each call argument as raw text in
 * Node::written. FunctionArgs::value parses an argument only when it is first asked for and caches
 * it in Node::args, so later evaluations reuse it. Nesting is bounded by MaxExpressionDepth in
 * three ways: a Nest counter while parsing, a height recorded on each node, and a thread-local
 * counter while evaluating. TemplateText parses every bracketed part when the template is parsed
 * and joins the results in order when it is evaluated.
 */
#include "report/expression.h"

#include <algorithm>
#include <cmath>

namespace posshell::report {

// One tree node whose kind decides which fields matter. Number uses number, and Text and Name use
// text. Field uses text as the alias plus field. Negate and Not use left only, Binary uses text as
// the operator with left and right, and Call uses text as the function name with written and args.
struct Node {
    enum class Kind { Number, Text, Name, Field, Negate, Not, Binary, Call };
    Kind kind = Kind::Number;
    double number = 0;
    QString text;  // literal text, name, alias, operator or function name
    QString field; // for Field
    std::unique_ptr<Node> left;
    std::unique_ptr<Node> right;
    int height = 1;                                        // levels of nodes from here down
    std::vector<QString> written;                          // call arguments as written
    // Mutable so that FunctionArgs can fill a slot while evaluating through a const Node. It is
    // resized to written's size with every slot null.
    mutable std::vector<std::unique_ptr<Expression>> args; // parsed on first use
};

namespace {

bool isNameStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_');
}

bool isNameChar(QChar c)
{
    // '#' is accepted inside names, so PAGE# and LINE# read as one name. isNameStart excludes
    // digits and '#', so neither can begin a name.
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('#');
}

// Recursive descent over one expression text; arguments of calls are kept as written.
class Parser {
public:
    // Only a reference to the text is kept, so the string must outlive the parser.
    // Expression::parse passes its own source_ for this reason.
    explicit Parser(const QString& s) : s_(s) {}

    // The whole text must be consumed. For "1 2", parseOr stops after "1" and the leftover fails
    // as unexpected "2" at position 3.
    std::unique_ptr<Node> parseAll()
    {
        skip();
        if (atEnd())
            fail(QStringLiteral("empty expression"));
        auto n = parseOr();
        skip();
        if (!atEnd())
            fail(QStringLiteral("unexpected \"%1\"").arg(s_.mid(pos_, 10)));
        return n;
    }

private:
    const QString& s_;
    qsizetype pos_ = 0;
    // Only recursion through Nest counts here. Operator chains loop rather than recurse, so binary
    // bounds them by tree height instead.
    int depth_ = 0; // nested parentheses and prefix operators being parsed

    // Counts one level of nesting while it lives.
    class Nest {
    public:
        explicit Nest(Parser& p) : p_(p)
        {
            if (++p_.depth_ > MaxExpressionDepth)
                p_.tooDeep();
        }
        ~Nest() { --p_.depth_; }
        Nest(const Nest&) = delete;
        Nest& operator=(const Nest&) = delete;

    private:
        Parser& p_;
    };

    [[noreturn]] void tooDeep() const
    {
        fail(QStringLiteral("expression nested deeper than %1 levels").arg(MaxExpressionDepth));
    }
    // The height is not checked here because every caller holds a Nest, which already bounds
    // chains of prefix operators.
    std::unique_ptr<Node> prefix(Node::Kind kind, std::unique_ptr<Node> operand)
    {
        auto n = std::make_unique<Node>();
        n->kind = kind;
        n->height = operand->height + 1;
        n->left = std::move(operand);
        return n;
    }

    [[noreturn]] void fail(const QString& what) const
    {
        // Positions are reported 1-based, taken from wherever pos_ stands when the error is found.
        throw ReportError(QStringLiteral("%1 at position %2").arg(what).arg(pos_ + 1));
    }
    bool atEnd() const { return pos_ >= s_.size(); }
    void skip()
    {
        while (!atEnd() && s_[pos_].isSpace())
            ++pos_;
    }
    // Leading whitespace is skipped, then the operator must match exactly. Callers must therefore
    // try longer operators before their prefixes.
    bool eat(const char* op)
    {
        skip();
        const QLatin1String o(op);
        if (s_.mid(pos_, o.size()) == o) {
            pos_ += o.size();
            return true;
        }
        return false;
    }
    // Matches case-insensitively and only as a whole word, so "android" is not read as "and"
    // followed by "roid".
    bool eatWord(const char* word)
    {
        skip();
        const QLatin1String w(word);
        if (s_.mid(pos_, w.size()).compare(w, Qt::CaseInsensitive) == 0 &&
            (pos_ + w.size() >= s_.size() || !isNameChar(s_[pos_ + w.size()]))) {
            pos_ += w.size();
            return true;
        }
        return false;
    }
    // Long chains ("1+1+...") build deep trees without deep parsing: their height is capped too,
    // since evaluating and freeing a tree recurse along it.
    std::unique_ptr<Node> binary(QString op, std::unique_ptr<Node> l, std::unique_ptr<Node> r)
    {
        auto n = std::make_unique<Node>();
        // A left-deep chain such as "1+1+1" grows one level per operator: the inner "+" has height
        // 2 and the outer one 3.
        n->height = std::max(l->height, r->height) + 1;
        if (n->height > MaxExpressionDepth)
            tooDeep();
        n->kind = Node::Kind::Binary;
        n->text = std::move(op);
        n->left = std::move(l);
        n->right = std::move(r);
        return n;
    }

    // Precedence from loosest to tightest is or, and, not, comparison, + and -, * and /, unary
    // sign, and primary. The binary levels loop, so they associate to the left.
    std::unique_ptr<Node> parseOr()
    {
        auto l = parseAnd();
        while (eatWord("or"))
            l = binary(QStringLiteral("or"), std::move(l), parseAnd());
        return l;
    }
    std::unique_ptr<Node> parseAnd()
    {
        auto l = parseNot();
        while (eatWord("and"))
            l = binary(QStringLiteral("and"), std::move(l), parseNot());
        return l;
    }
    std::unique_ptr<Node> parseNot()
    {
        if (eatWord("not")) {
            Nest nest(*this);
            return prefix(Node::Kind::Not, parseNot());
        }
        return parseCompare();
    }
    std::unique_ptr<Node> parseCompare()
    {
        auto l = parseAdd();
        // Two-character operators come first so that "<=" is not taken as "<" followed by "=".
        // Only one comparison is parsed, so in "a<b<c" the "<c" is left over and fails in
        // parseAll.
        for (const char* op : {"<>", "<=", ">=", "=", "<", ">"}) {
            if (eat(op))
                return binary(QLatin1String(op), std::move(l), parseAdd());
        }
        return l;
    }
    std::unique_ptr<Node> parseAdd()
    {
        auto l = parseMul();
        for (;;) {
            if (eat("+"))
                l = binary(QStringLiteral("+"), std::move(l), parseMul());
            else if (eat("-"))
                l = binary(QStringLiteral("-"), std::move(l), parseMul());
            else
                return l;
        }
    }
    std::unique_ptr<Node> parseMul()
    {
        auto l = parseUnary();
        for (;;) {
            if (eat("*"))
                l = binary(QStringLiteral("*"), std::move(l), parseUnary());
            else if (eat("/"))
                l = binary(QStringLiteral("/"), std::move(l), parseUnary());
            else
                return l;
        }
    }
    std::unique_ptr<Node> parseUnary()
    {
        if (eat("-")) {
            Nest nest(*this);
            return prefix(Node::Kind::Negate, parseUnary());
        }
        // Unary plus adds no node, but it still counts one level of nesting.
        if (eat("+")) {
            Nest nest(*this);
            return parseUnary();
        }
        return parsePrimary();
    }
    // Precondition: pos_ is on the opening quote. Only the same quote character closes the
    // literal, and a doubled quote yields one, so 'it''s' gives it's.
    QString parseQuoted()
    {
        const QChar q = s_[pos_++];
        QString out;
        for (;;) {
            if (atEnd())
                fail(QStringLiteral("unclosed quote"));
            const QChar c = s_[pos_++];
            if (c == q) {
                if (!atEnd() && s_[pos_] == q) { // doubled quote stands for one
                    out += q;
                    ++pos_;
                    continue;
                }
                return out;
            }
            out += c;
        }
    }
    QString parseName()
    {
        const qsizetype start = pos_;
        while (!atEnd() && isNameChar(s_[pos_]))
            ++pos_;
        return s_.mid(start, pos_ - start);
    }
    std::unique_ptr<Node> parsePrimary()
    {
        skip();
        if (atEnd())
            fail(QStringLiteral("expression ends early"));
        const QChar c = s_[pos_];
        auto n = std::make_unique<Node>();
        // Parentheses and square brackets both group, but the closer must match the opener: "(1]"
        // fails with missing ")".
        if (c == QLatin1Char('(') || c == QLatin1Char('[')) {
            ++pos_;
            Nest nest(*this);
            n = parseOr();
            if (!eat(c == QLatin1Char('(') ? ")" : "]"))
                fail(QStringLiteral("missing \"%1\"").arg(c == QLatin1Char('(') ? ")" : "]"));
            return n;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            n->kind = Node::Kind::Text;
            n->text = parseQuoted();
            return n;
        }
        // Only ASCII digits and dots are scanned. An exponent is taken only if a digit follows the
        // "e" and optional sign; otherwise "2e" reads as 2 and the "e" fails later. parseNumber
        // decides whether the scanned text is valid.
        if ((c.isDigit() && c.unicode() < 128) || c == QLatin1Char('.')) {
            const qsizetype start = pos_;
            while (!atEnd() && s_[pos_].unicode() < 128 &&
                   (s_[pos_].isDigit() || s_[pos_] == QLatin1Char('.')))
                ++pos_;
            if (!atEnd() && (s_[pos_] == QLatin1Char('e') || s_[pos_] == QLatin1Char('E'))) {
                qsizetype p = pos_ + 1;
                if (p < s_.size() && (s_[p] == QLatin1Char('+') || s_[p] == QLatin1Char('-')))
                    ++p;
                if (p < s_.size() && s_[p].isDigit()) {
                    pos_ = p;
                    while (!atEnd() && s_[pos_].isDigit())
                        ++pos_;
                }
            }
            const auto number = parseNumber(s_.mid(start, pos_ - start));
            if (!number)
                fail(QStringLiteral("bad number \"%1\"").arg(s_.mid(start, pos_ - start)));
            n->kind = Node::Kind::Number;
            n->number = *number;
            return n;
        }
        if (!isNameStart(c))
            fail(QStringLiteral("unexpected \"%1\"").arg(c));
        const QString name = parseName();
        // The dot must follow the alias directly. The field is either a name or a double-quoted
        // text, as in Orders."Unit Price".
        if (!atEnd() && s_[pos_] == QLatin1Char('.') && pos_ + 1 < s_.size() &&
            (isNameStart(s_[pos_ + 1]) || s_[pos_ + 1] == QLatin1Char('"'))) {
            ++pos_;
            n->kind = Node::Kind::Field;
            n->text = name;
            n->field = s_[pos_] == QLatin1Char('"') ? parseQuoted() : parseName();
            return n;
        }
        // Whitespace may stand between a function name and its "(", so "IIF (a, b, c)" is a call.
        skip();
        if (!atEnd() && s_[pos_] == QLatin1Char('(')) {
            n->kind = Node::Kind::Call;
            n->text = name;
            n->written = splitArguments();
            n->args.resize(n->written.size());
            return n;
        }
        n->kind = Node::Kind::Name;
        n->text = name;
        return n;
    }
    // From "(" to the matching ")": the arguments as written, split at the top-level commas.
    std::vector<QString> splitArguments()
    {
        ++pos_; // "("
        std::vector<QString> out;
        QString current;
        int depth = 0;
        bool any = false;
        while (!atEnd()) {
            const QChar c = s_[pos_];
            if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
                const qsizetype start = pos_;
                parseQuoted();
                current += s_.mid(start, pos_ - start);
                any = true;
                continue;
            }
            ++pos_;
            if (c == QLatin1Char('(') || c == QLatin1Char('['))
                ++depth;
            else if ((c == QLatin1Char(')') || c == QLatin1Char(']')) && depth > 0)
                --depth;
            else if (c == QLatin1Char(')')) {
                // "f()" and "f( )" give no arguments, "f('')" gives one because any is set by the
                // quote, and "f(a,)" gives two, the last one empty.
                if (any || !current.trimmed().isEmpty() || !out.empty())
                    out.push_back(current.trimmed());
                return out;
            } else if (c == QLatin1Char(',') && depth == 0) {
                out.push_back(current.trimmed());
                current.clear();
                any = true;
                continue;
            }
            current += c;
        }
        // The text ran out before the call's closing ")".
        fail(QStringLiteral("missing \")\""));
    }
};

// Strips the outer quotes only when the first and last characters are the same quote character,
// then collapses doubled quotes: 'a''b' gives a'b. Any other text is returned unchanged.
QString unquote(const QString& t)
{
    if (t.size() >= 2 && (t.front() == QLatin1Char('\'') || t.front() == QLatin1Char('"')) &&
        t.back() == t.front()) {
        const QString q(t.front());
        QString inner = t.mid(1, t.size() - 2);
        return inner.replace(q + q, q);
    }
    return t;
}

// The operator or function name goes into the error message.
double needNumber(const Value& v, const QString& op)
{
    const auto n = v.toNumber();
    if (!n)
        throw ReportError(
            QStringLiteral("\"%1\" is not a number (operator %2)").arg(v.toText(), op));
    return *n;
}

Value evaluateNode(const Node& n, EvalContext& ctx);

// IIF evaluates its condition and then only the chosen branch, because arguments are evaluated
// lazily. The built-in names match case-insensitively. Any other name goes to the context, whose
// return value overwrites handled.
Value callBuiltin(const Node& n, FunctionArgs& args, EvalContext& ctx, bool& handled)
{
    handled = true;
    if (n.text.compare(QLatin1String("IIF"), Qt::CaseInsensitive) == 0) {
        args.expectCount(3);
        return args.value(0).toBool() ? args.value(1) : args.value(2);
    }
    if (n.text.compare(QLatin1String("FormatFloat"), Qt::CaseInsensitive) == 0) {
        args.expectCount(2);
        const QString format = args.value(0).toText();
        const Value v = args.value(1);
        return Value::text(formatFloat(format, needNumber(v, QStringLiteral("FormatFloat"))));
    }
    Value result;
    handled = ctx.callFunction(n.text, args, result);
    return result;
}

// When either side is a number value and both convert to numbers, they compare numerically.
// Otherwise they compare as text with QString::compare, which is case-sensitive.
int compareValues(const Value& a, const Value& b)
{
    if (a.isNumber() || b.isNumber()) {
        const auto x = a.toNumber();
        const auto y = b.toNumber();
        if (x && y)
            return *x < *y ? -1 : (*x > *y ? 1 : 0);
    }
    return QString::compare(a.toText(), b.toText());
}

// Levels of evaluation under way on this thread: calls evaluate their arguments, which are
// expressions of their own, so nesting through calls is counted here.
thread_local int evaluationDepth = 0;

class EvaluationLevel {
public:
    EvaluationLevel()
    {
        // The counter is decremented by hand because a destructor does not run when its
        // constructor throws.
        if (++evaluationDepth > MaxExpressionDepth) {
            --evaluationDepth;
            throw ReportError(
                QStringLiteral("expression nested deeper than %1 levels").arg(MaxExpressionDepth));
        }
    }
    ~EvaluationLevel() { --evaluationDepth; }
    EvaluationLevel(const EvaluationLevel&) = delete;
    EvaluationLevel& operator=(const EvaluationLevel&) = delete;
};

// Each node visited holds one level. Tree height and evaluation of call arguments therefore draw
// on the same per-thread budget.
Value evaluateNode(const Node& n, EvalContext& ctx)
{
    const EvaluationLevel level;
    switch (n.kind) {
    case Node::Kind::Number:
        return Value::number(n.number);
    case Node::Kind::Text:
        return Value::text(n.text);
    case Node::Kind::Name:
        return ctx.variable(n.text);
    case Node::Kind::Field:
        return ctx.field(n.text, n.field);
    case Node::Kind::Negate:
        return Value::number(-needNumber(evaluateNode(*n.left, ctx), QStringLiteral("-")));
    case Node::Kind::Not:
        return Value::boolean(!evaluateNode(*n.left, ctx).toBool());
    case Node::Kind::Call: {
        FunctionArgs args(&n.written, &n.args, &ctx, n.text);
        bool handled = false;
        Value v = callBuiltin(n, args, ctx, handled);
        if (!handled)
            throw ReportError(QStringLiteral("unknown function \"%1\"").arg(n.text));
        return v;
    }
    case Node::Kind::Binary:
        break;
    }
    const QString& op = n.text;
    // "and" and "or" short-circuit: the right side is not evaluated once the left side decides the
    // result. The result is always a boolean.
    if (op == QLatin1String("and"))
        return Value::boolean(evaluateNode(*n.left, ctx).toBool() &&
                              evaluateNode(*n.right, ctx).toBool());
    if (op == QLatin1String("or"))
        return Value::boolean(evaluateNode(*n.left, ctx).toBool() ||
                              evaluateNode(*n.right, ctx).toBool());
    // Every other operator evaluates both operands, left first, before looking at the operator.
    const Value a = evaluateNode(*n.left, ctx);
    const Value b = evaluateNode(*n.right, ctx);
    if (op == QLatin1String("+")) {
        // Texts that meet a number are read as numbers; two texts are joined.
        if (a.isNumber() || b.isNumber()) {
            const auto x = a.toNumber();
            const auto y = b.toNumber();
            if (x && y)
                return Value::number(*x + *y);
        }
        return Value::text(a.toText() + b.toText());
    }
    if (op == QLatin1String("-"))
        return Value::number(needNumber(a, op) - needNumber(b, op));
    if (op == QLatin1String("*"))
        return Value::number(needNumber(a, op) * needNumber(b, op));
    if (op == QLatin1String("/")) {
        // The divisor is converted first, so a non-numeric divisor is reported before a
        // non-numeric dividend.
        const double d = needNumber(b, op);
        if (d == 0)
            throw ReportError(QStringLiteral("division by zero"));
        return Value::number(needNumber(a, op) / d);
    }
    const int c = compareValues(a, b);
    if (op == QLatin1String("="))
        return Value::boolean(c == 0);
    if (op == QLatin1String("<>"))
        return Value::boolean(c != 0);
    if (op == QLatin1String("<"))
        return Value::boolean(c < 0);
    if (op == QLatin1String(">"))
        return Value::boolean(c > 0);
    if (op == QLatin1String("<="))
        return Value::boolean(c <= 0);
    // The parser produces no other operator, so anything left here is ">=".
    return Value::boolean(c >= 0);
}

} // namespace

Expression::Expression() = default;
Expression::~Expression() = default;
Expression::Expression(Expression&&) noexcept = default;
Expression& Expression::operator=(Expression&&) noexcept = default;

// The text is stored in source_ before parsing because Parser reads it by reference.
Expression Expression::parse(const QString& text)
{
    Expression e;
    e.source_ = text;
    Parser p(e.source_);
    e.root_ = std::shared_ptr<Node>(p.parseAll());
    return e;
}

Value Expression::evaluate(EvalContext& context) const
{
    // A default-constructed Expression has no root.
    if (!root_)
        throw ReportError(QStringLiteral("empty expression"));
    return evaluateNode(*root_, context);
}

FunctionArgs::FunctionArgs(const std::vector<QString>* written,
                           std::vector<std::unique_ptr<Expression>>* parsed, EvalContext* context,
                           QString functionName)
    : written_(written), parsed_(parsed), context_(context), name_(std::move(functionName))
{}

// The stored text is already trimmed by splitArguments. Only the quotes of a whole literal are
// removed.
QString FunctionArgs::written(int index) const
{
    if (index < 0 || index >= count())
        throw ReportError(QStringLiteral("%1: missing argument %2").arg(name_).arg(index + 1));
    return unquote((*written_)[index]);
}

// The first call parses the argument into the node's shared slot. Every call evaluates it again,
// so its side effects repeat. Parse errors gain the function name and 1-based argument number, but
// errors raised during evaluation pass through unchanged.
Value FunctionArgs::value(int index)
{
    if (index < 0 || index >= count())
        throw ReportError(QStringLiteral("%1: missing argument %2").arg(name_).arg(index + 1));
    auto& slot = (*parsed_)[index];
    if (!slot) {
        try {
            slot = std::make_unique<Expression>(Expression::parse((*written_)[index]));
        } catch (const ReportError& e) {
            throw ReportError(
                QStringLiteral("%1, argument %2: %3").arg(name_).arg(index + 1).arg(e.text()));
        }
    }
    return slot->evaluate(*context_);
}

// The text goes through unquote first, so '12' is also accepted as 12. QString::toInt fails on
// non-digits and on values out of int range.
int FunctionArgs::writtenInteger(int index) const
{
    const QString t = written(index);
    bool ok = false;
    const int v = t.toInt(&ok);
    if (!ok)
        throw ReportError(QStringLiteral("%1: argument %2 must be an integer, not \"%3\"")
                              .arg(name_)
                              .arg(index + 1)
                              .arg(t));
    return v;
}

void FunctionArgs::expectCount(int n) const
{
    if (count() != n)
        throw ReportError(
            QStringLiteral("%1 takes %2 arguments, not %3").arg(name_).arg(n).arg(count()));
}

// Scans for "[" and finds its matching "]" by depth. A "]" outside any bracket stays literal text.
// Each bracketed part is parsed now, so syntax errors surface here rather than when the template
// is evaluated. "Total: [_total] EUR" gives three parts.
TemplateText TemplateText::parse(const QString& text)
{
    TemplateText t;
    QString literal;
    int i = 0;
    while (i < text.size()) {
        if (text[i] != QLatin1Char('[')) {
            literal += text[i++];
            continue;
        }
        // Find the matching "]", skipping nested brackets and quoted literals.
        int depth = 0;
        int j = i;
        QChar quote;
        for (; j < text.size(); ++j) {
            const QChar c = text[j];
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
                continue;
            }
            if (c == QLatin1Char('\'') || c == QLatin1Char('"'))
                quote = c;
            else if (c == QLatin1Char('['))
                ++depth;
            else if (c == QLatin1Char(']') && --depth == 0)
                break;
        }
        // The reported position is that of the unclosed "[", 1-based.
        if (j >= text.size())
            throw ReportError(QStringLiteral("unclosed \"[\" at position %1").arg(i + 1));
        if (!literal.isEmpty()) {
            t.parts_.push_back({false, literal, nullptr});
            literal.clear();
        }
        const QString source = text.mid(i + 1, j - i - 1);
        Part part;
        part.isExpression = true;
        part.text = source;
        try {
            part.expression = std::make_shared<Expression>(Expression::parse(source));
        } catch (const ReportError& e) {
            throw ReportError(QStringLiteral("in \"[%1]\": %2").arg(source, e.text()));
        }
        t.parts_.push_back(std::move(part));
        i = j + 1;
    }
    if (!literal.isEmpty())
        t.parts_.push_back({false, literal, nullptr});
    return t;
}

// Joins the parts in order. An expression's error is prefixed with its bracketed text.
QString TemplateText::evaluate(EvalContext& context) const
{
    QString out;
    for (const auto& p : parts_) {
        if (!p.isExpression) {
            out += p.text;
            continue;
        }
        try {
            out += p.expression->evaluate(context).toText();
        } catch (const ReportError& e) {
            throw ReportError(QStringLiteral("in \"[%1]\": %2").arg(p.text, e.text()));
        }
    }
    return out;
}

// A plain substring search of the expression texts only. It also matches inside longer names or
// string literals, and never looks at literal parts.
bool TemplateText::mentions(const QString& word) const
{
    for (const auto& p : parts_) {
        if (p.isExpression && p.text.contains(word, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// With ";" present, a negative value uses the section after it and prints no minus sign; otherwise
// the section before ";" is used. "0.00;(0.00)" formats -1.5 as "(1.50)". "0.00;" keeps the first
// section for negatives because nothing follows ";". A positive value with ";0" has an empty
// section and goes to formatGeneral.
QString formatFloat(const QString& format, double value)
{
    QString section = format;
    const qsizetype semi = format.indexOf(QLatin1Char(';'));
    bool negativeSection = false;
    if (semi >= 0) {
        if (value < 0 && semi + 1 < format.size()) {
            section = format.mid(semi + 1);
            negativeSection = true;
        } else {
            section = format.left(semi);
        }
    }
    if (section.isEmpty())
        return formatGeneral(value);
    // The number pattern runs from the first to the last of 0 # , . ; the rest is literal.
    auto isPattern = [](QChar c) {
        return c == QLatin1Char('0') || c == QLatin1Char('#') || c == QLatin1Char(',') ||
               c == QLatin1Char('.');
    };
    int first = -1;
    int last = -1;
    for (int i = 0; i < section.size(); ++i) {
        if (isPattern(section[i])) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    // A section with none of the pattern characters is returned as it stands.
    if (first < 0)
        return section;
    const QString prefix = section.left(first);
    const QString suffix = section.mid(last + 1);
    const QString pattern = section.mid(first, last - first + 1);
    const qsizetype dot = pattern.indexOf(QLatin1Char('.'));
    const QString intPart = dot >= 0 ? pattern.left(dot) : pattern;
    const QString fracPart = dot >= 0 ? pattern.mid(dot + 1) : QString();
    const bool thousands = intPart.contains(QLatin1Char(','));
    // Zeros in the integer part set its minimum digit count; "#" adds no digits.
    const qsizetype minInt = intPart.count(QLatin1Char('0'));
    // Decimal places as QString::number takes them; a format holds a handful.
    const int minFrac = static_cast<int>(fracPart.count(QLatin1Char('0')));
    const int maxFrac = minFrac + static_cast<int>(fracPart.count(QLatin1Char('#')));

    double magnitude = std::fabs(value);
    // Halves round away from zero, on the decimal digits as written.
    const double scale = std::pow(10.0, maxFrac);
    // The small nudge makes halves that binary floating point cannot hold exactly round up.
    // 2.345*100 comes out just below 234.5, yet the nudge carries it to 235, giving 2.35.
    magnitude = std::floor(magnitude * scale + 0.5 + 1e-9) / scale;
    QString digits = QString::number(magnitude, 'f', maxFrac);
    QString whole = digits;
    QString frac;
    if (maxFrac > 0) {
        whole = digits.left(digits.indexOf(QLatin1Char('.')));
        frac = digits.mid(digits.indexOf(QLatin1Char('.')) + 1);
        // Optional "#" places drop trailing zeros down to the required count. With "0.##", 2.5
        // gives "2.5" and 2 gives "2".
        while (frac.size() > minFrac && frac.endsWith(QLatin1Char('0')))
            frac.chop(1);
    }
    // With no required integer digit, "#.##" formats 0.5 as ".5". A zero whose digits all vanish
    // becomes "0" below.
    if (whole == QLatin1String("0") && minInt == 0)
        whole.clear();
    while (whole.size() < minInt)
        whole.prepend(QLatin1Char('0'));
    if (thousands) {
        // Commas are inserted from the right so that earlier positions stay valid. "1234567"
        // becomes "1234,567" and then "1,234,567".
        for (qsizetype i = whole.size() - 3; i > 0; i -= 3)
            whole.insert(i, QLatin1Char(','));
    }
    QString number = whole;
    if (!frac.isEmpty())
        number += QLatin1Char('.') + frac;
    if (number.isEmpty())
        number = QStringLiteral("0");
    // No minus sign once the value rounds to zero: -0.004 with "0.00" gives "0.00".
    const bool negative = value < 0 && magnitude != 0 && !negativeSection;
    return prefix + (negative ? QStringLiteral("-") : QString()) + number + suffix;
}

} // namespace posshell::report
