/*
 * Supplies sample values for expressions drawn on the designer's page.
 */
#include "report/designer/sample_context.h"

#include <QDateTime>

namespace posshell::report::designer {

Value SampleContext::variable(const QString& name)
{
    const VariableList& globals = engine_.variables();
    // Global variables come first, so a global with one of the names below hides the sample 1.
    if (globals.contains(name))
        return Value::text(globals.value(name));
    for (const char* one : {"PAGE#", "TOTALPAGES", "LINE#"}) {
        if (name.compare(QLatin1String(one), Qt::CaseInsensitive) == 0)
            return Value::number(1);
    }
    return clockVariable(name, QDateTime::currentDateTime());
}

Value SampleContext::field(const QString& alias, const QString& name)
{
    if (UserDataset* ds = engine_.findDataset(alias)) {
        // first() rewinds to the first row at every call; an empty dataset gives empty text.
        ds->first();
        return Value::text(ds->eof() ? QString() : ds->fieldValue(name, QString()));
    }
    // An unknown alias throws instead of giving empty text.
    throw ReportError(QStringLiteral("unknown dataset \"%1\"").arg(alias));
}

} // namespace posshell::report::designer
