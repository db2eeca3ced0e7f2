// Report expressions: memo texts with "[...]" parts parsed and evaluated against variables,
// fields and a host function; and FormatFloat's format strings. The first byte chooses.

#include "fuzz_support.h"
#include "report/expression.h"

using namespace posshell;
using report::Value;

namespace {

// Answers lookups with fixed values, so evaluation reaches arithmetic and conversions on both
// numeric and non-numeric text.
class Context : public report::EvalContext {
public:
    // Any name starting with an underscore resolves: odd length gives "12.5", even gives "abc".
    // For example, "_je" (3) gives 12.5 and "_url" (4) gives abc. Every other name throws.
    Value variable(const QString& name) override
    {
        if (name.startsWith(QLatin1Char('_')))
            return Value::text(name.size() % 2 ? QStringLiteral("12.5") : QStringLiteral("abc"));
        throw report::ReportError(QStringLiteral("unknown variable"));
    }
    // Every field of the "rows" dataset reads as -3, whatever its name.
    Value field(const QString& alias, const QString&) override
    {
        if (alias == QLatin1String("rows"))
            return Value::number(-3);
        throw report::ReportError(QStringLiteral("unknown dataset"));
    }
    // Takes only "host", in any case. Returning false leaves every other name to the caller.
    bool callFunction(const QString& name, report::FunctionArgs& args, Value& result) override
    {
        if (name.compare(QLatin1String("host"), Qt::CaseInsensitive) != 0)
            return false;
        QString all;
        // Joins each argument's written form with its value's text.
        for (int i = 0; i < args.count(); ++i)
            all += args.written(i) + args.value(i).toText();
        result = Value::text(all);
        return true;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QString text = QString::fromUtf8(fuzz::bytes(data + 1, size - 1));
    Context context;
    try {
        // With an odd first byte, the text is "format|number". A missing or unparsable number
        // falls back to 1234.5678.
        if (data[0] & 1) {
            const auto parts = text.split(QLatin1Char('|'));
            const double value = report::parseNumber(parts.value(1)).value_or(1234.5678);
            (void)report::formatFloat(parts.value(0), value);
        } else {
            (void)report::TemplateText::parse(text).evaluate(context);
        }
    } catch (const report::ReportError&) {
    }
    return 0;
}
