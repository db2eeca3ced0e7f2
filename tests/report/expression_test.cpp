/*
 * Tests the report expression language in three parts: formatGeneral's conversion of numbers to
 * text, evaluation of bracketed expressions inside template text, and the errors raised for bad
 * input or for nesting that is too deep. MapContext answers variable and field lookups from
 * in-memory maps and offers two host functions, and eval parses a whole template and evaluates it
 * against that context. Every failure arrives as a ReportError, and the tests check its text for
 * both the cause and the quoted expression.
 */
#include "report/expression.h"

#include <gtest/gtest.h>

#include <map>

using namespace posshell::report;

namespace {

// Variables and fields from maps; one host function "Twice" that doubles its argument and
// "Raw" that returns its first argument as written.
class MapContext : public EvalContext {
public:
    // Variable values keyed by name; each is returned as text, so numeric cases rely on the
    // evaluator reading text as a number.
    std::map<QString, QString> vars;
    // Field values keyed as "alias.field", e.g. "rows.qty"; the field part may hold a space, as in
    // the quoted field case.
    std::map<QString, QString> fields;
    Value variable(const QString& name) override
    {
        auto it = vars.find(name);
        // A missing name throws the message that ErrorsSayWhatAndWhere expects for [nosuch].
        if (it == vars.end())
            throw ReportError(QStringLiteral("unknown variable \"%1\"").arg(name));
        return Value::text(it->second);
    }
    Value field(const QString& alias, const QString& field) override
    {
        // The lookup uses the joined key, so a missing field under any alias reports only the
        // alias: [x.y] gives unknown dataset "x".
        auto it = fields.find(alias + QLatin1Char('.') + field);
        if (it == fields.end())
            throw ReportError(QStringLiteral("unknown dataset \"%1\"").arg(alias));
        return Value::text(it->second);
    }
    // Returning false for a name it does not handle leads to the "unknown function" error checked
    // for [foo(1)].
    bool callFunction(const QString& name, FunctionArgs& args, Value& result) override
    {
        // "twice" matches in any letter case, so TWICE(2) gives 4, while "Raw" below must match
        // exactly.
        if (name.compare(QLatin1String("twice"), Qt::CaseInsensitive) == 0) {
            // toNumber's result is dereferenced directly; the cases pass only numbers or numeric
            // text, e.g. twice(_n) with _n = "3" gives 6.
            result = Value::number(*args.value(0).toNumber() * 2);
            return true;
        }
        if (name == QLatin1String("Raw")) {
            // written(0) is the argument's source text, not its value, so Raw(x - y) gives "x - y"
            // without looking up x or y.
            result = Value::text(args.written(0));
            return true;
        }
        return false;
    }
};

// Text outside brackets is kept as written and each bracketed part is replaced by its value.
QString eval(MapContext& c, const QString& text)
{
    return TemplateText::parse(text).evaluate(c);
}

} // namespace

TEST(FormatGeneral, FifteenSignificantDigits)
{
    const std::pair<double, const char*> cases[] = {
        {0.1, "0.1"},
        {100, "100"},
        {12.50, "12.5"},
        {3, "3"},
        {1e20, "1E20"},
        {-2.25, "-2.25"},
        {0.00001, "0.00001"},
        {0.000001, "1E-6"},
        {123456789012345, "123456789012345"},
        {1234567890123456, "1.23456789012346E15"},
        {0.1 + 0.2, "0.3"},
        {0, "0"},
        {0.0000123456789012345678, "0.0000123456789012346"},
        {999999999999999.9, "1E15"},
        {-1.5e-7, "-1.5E-7"},
        {1.7976931348623157e308, "1.79769313486232E308"}, // rounding must not overflow
    };
    // The value is streamed with a mismatch so the failing input is named.
    for (const auto& [v, want] : cases)
        EXPECT_EQ(formatGeneral(v), QLatin1String(want)) << v;
}

TEST(Expression, ValuesOperatorsAndFunctions)
{
    MapContext c;
    c.vars = {{"_je", "12.5"}, {"_name", "张三"}, {"_n", "3"}};
    c.fields = {{"rows.qty", "2"}, {"rows.price", "3.5"}, {"rows.商品 名称", "苹果"}};
    // '10' > 9 is expected to compare as numbers, giving 1, while 'abc' < 'abd' compares two
    // texts.
    const std::pair<const char*, const char*> cases[] = {
        {"[_je]", "12.5"},
        {"合计：[_je * 2]元", "合计：25元"},
        {"[_je + 1]", "13.5"},            // a text meeting a number is read as a number
        {"[_name + '先生']", "张三先生"}, // two texts are joined
        {"[rows.qty * rows.price]", "7"},
        {"[rows.\"商品 名称\"]", "苹果"},
        {"[IIF(_n > 2, 'many', 'few')]", "many"},
        {"[IIF(_n = 3 and not (_je < 1), 'yes', 'no')]", "yes"},
        {"[FormatFloat('0.00', _je)]", "12.50"},
        {"[FormatFloat('#,##0.00', 1234567.125)]", "1,234,567.13"},
        {"[FormatFloat('0.##', 2.5)]", "2.5"},
        {"[FormatFloat('¥0.00', -3)]", "¥-3.00"},
        {"[twice(_n)]", "6"},
        {"[TWICE(2)]", "4"},
        {"[Raw('a,b')]", "a,b"},
        {"[Raw(x - y)]", "x - y"},
        {"[(1 + 2) * 3 - 4 / 2]", "7"},
        {"[-_n]", "-3"},
        {"[IIF('abc' < 'abd', 1, 0)]", "1"},
        {"[IIF('10' > 9, 1, 0)]", "1"},
        {"a[[_n]]b", "a3b"},
        {"no brackets", "no brackets"},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(eval(c, QString::fromUtf8(text)), QString::fromUtf8(want)) << text;
}

// Each case must throw, and its message must name both the cause and the expression.
TEST(Expression, ErrorsSayWhatAndWhere)
{
    MapContext c;
    c.vars = {{"_t", "abc"}};
    const std::pair<const char*, const char*> cases[] = {
        {"[1 +]", "ends early"},
        {"[foo(1)]", "unknown function \"foo\""},
        {"[nosuch]", "unknown variable \"nosuch\""},
        {"[x.y]", "unknown dataset \"x\""},
        {"[_t * 2]", "\"abc\" is not a number"},
        {"[1 / 0]", "division by zero"},
        {"[IIF(1, 2)]", "IIF takes 3 arguments"},
        {"[1 2]", "unexpected"},
    };
    for (const auto& [text, want] : cases) {
        try {
            eval(c, QString::fromUtf8(text));
            ADD_FAILURE() << text << " did not fail";
        } catch (const ReportError& e) {
            // mid(1).chopped(1) drops the outer brackets, so for "[1 / 0]" the message must
            // contain "1 / 0".
            EXPECT_TRUE(e.text().contains(QString::fromUtf8(want))) << text << " -> " << e.what();
            // The message quotes the expression so the template author finds it.
            EXPECT_TRUE(e.text().contains(QString::fromUtf8(text).mid(1).chopped(1))) << e.what();
        }
    }
    // An unclosed bracket is rejected by parse itself, before any evaluation.
    EXPECT_THROW(TemplateText::parse(QStringLiteral("total [_x")), ReportError);
}

TEST(Expression, NestingDeeperThanTheLimitFailsClearly)
{
    // Exactly max nested parentheses still evaluate, and one more fails.
    const int max = MaxExpressionDepth;
    auto repeat = [](const QString& s, int n) { return s.repeated(n); };
    // Builds n nested IIF calls, each inner call being the second argument of the outer one; every
    // condition is 1, so the result is the innermost 7.
    auto nestedCalls = [&](int n) {
        return repeat(QStringLiteral("IIF(1,"), n) + QStringLiteral("7") +
               repeat(QStringLiteral(",0)"), n);
    };
    const struct {
        QString text;
        // A non-null value is the expected result text.
        const char* value; // nullptr: fails as too deep
    } cases[] = {
        {repeat(QStringLiteral("("), max) + QStringLiteral("7") + repeat(QStringLiteral(")"), max),
         "7"},
        {repeat(QStringLiteral("("), max + 1) + QStringLiteral("7") +
             repeat(QStringLiteral(")"), max + 1),
         nullptr},
        {repeat(QStringLiteral("("), 200000), nullptr},
        {repeat(QStringLiteral("-"), 200000) + QStringLiteral("1"), nullptr},
        {repeat(QStringLiteral("not "), max + 1) + QStringLiteral("1"), nullptr},
        {QStringLiteral("1") + repeat(QStringLiteral("+1"), 200), "201"},
        {QStringLiteral("1") + repeat(QStringLiteral("+1"), 100000), nullptr},
        {nestedCalls(100), "7"},
        {nestedCalls(max + 1), nullptr},
    };
    // The cases include 200000 unclosed "(" or unary minus signs and 100000 chained "+1", which
    // must all fail with the depth error; 200 chained additions still give 201.
    MapContext c;
    for (const auto& tc : cases) {
        // Long inputs are cut to 20 characters plus their length, so failure messages stay short.
        const QString where =
            tc.text.left(20) + QStringLiteral("... (%1 characters)").arg(tc.text.size());
        try {
            // Expression::parse takes the bare expression, without the surrounding brackets.
            const QString v = Expression::parse(tc.text).evaluate(c).toText();
            // Reaching this line with a nullptr value means the input was accepted when it should
            // have failed.
            EXPECT_TRUE(tc.value) << where.toStdString() << " gave " << v.toStdString();
            if (tc.value) {
                EXPECT_EQ(v, QString::fromLatin1(tc.value)) << where.toStdString();
            }
        } catch (const ReportError& e) {
            EXPECT_FALSE(tc.value) << where.toStdString() << ": " << e.text().toStdString();
            // Every rejected input must fail with the depth message naming the limit, not with
            // some other parse error.
            EXPECT_TRUE(e.text().contains(QStringLiteral("nested deeper than %1 levels").arg(max)))
                << e.text().toStdString();
        }
    }
}
