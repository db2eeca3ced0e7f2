/*
 * Builds the designer's tree of things a text can insert, and lets an entry be dragged out as
 * plain text. Each leaf keeps in Qt::UserRole the text it inserts, such as "[DATE]" or
 * "[alias.field]". Group headings keep none, so mimeData refuses to start a drag from them. fill
 * clears the tree and rebuilds it from the engine in three groups, in order: variables, visible
 * datasets with their fields, and functions.
 */
#include "report/designer/data_tree.h"

#include "report/designer/designer_texts.h"
#include "report/engine.h"

#include <QMimeData>
#include <QRegularExpression>

namespace posshell::report::designer {

namespace {

const char* const kFieldMime = "text/plain";

// An entry that inserts a text, with help shown over it.
QTreeWidgetItem* addEntry(QTreeWidgetItem* parent, const QString& label, const QString& insert,
                          const QString& help = QString())
{
    auto* item = new QTreeWidgetItem(parent, {label});
    // This insert text is what mimeData puts on the drag. An item without one cannot be dragged.
    item->setData(0, Qt::UserRole, insert);
    if (!help.isEmpty())
        item->setToolTip(0, help);
    return item;
}

} // namespace

DataTree::DataTree()
{
    setObjectName(QStringLiteral("dataTree"));
    setHeaderHidden(true);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
}

QMimeData* DataTree::mimeData(const QList<QTreeWidgetItem*>& items) const
{
    // Only the first dragged item counts. A heading, whose insert text is empty, starts no drag
    // because nullptr is returned.
    if (items.isEmpty() || items.front()->data(0, Qt::UserRole).toString().isEmpty())
        return nullptr;
    auto* data = new QMimeData;
    data->setText(items.front()->data(0, Qt::UserRole).toString());
    return data;
}

QStringList DataTree::mimeTypes() const
{
    return {QLatin1String(kFieldMime)};
}

void DataTree::fill(const ReportEngine& engine)
{
    clear();
    auto* vars = new QTreeWidgetItem(this, {Designer::tr("Variables")});
    // These built-in names come first and in this order. The engine's variables follow, sorted by
    // name, each with its value as the tooltip.
    for (const char* v : {"PAGE#", "TOTALPAGES", "LINE#", "DATE", "TIME"})
        addEntry(vars, QLatin1String(v), QStringLiteral("[%1]").arg(QLatin1String(v)));
    QStringList names = engine.variables().names();
    names.sort();
    for (const QString& n : names)
        addEntry(vars, n, QStringLiteral("[%1]").arg(n), engine.variables().value(n));
    addDatasets(engine);
    addFunctions(engine);
    expandAll();
}

void DataTree::addDatasets(const ReportEngine& engine)
{
    auto* data = new QTreeWidgetItem(this, {Designer::tr("Datasets")});
    for (const UserDataset* d : engine.datasets()) {
        if (!d->visible)
            continue;
        auto* set = new QTreeWidgetItem(data, {d->aliasName});
        QStringList fields;
        // A dataset whose fields cannot be read is still listed, with no fields under it, instead
        // of stopping the fill.
        try {
            fields = d->fields();
        } catch (const ReportError&) {
        }
        static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
        for (const QString& f : fields) {
            // A field name that is a plain identifier is written as alias.name. Any other name is
            // quoted, so a field "Unit price" in dataset items inserts [items."Unit price"].
            const QString ref = plain.match(f).hasMatch()
                                    ? d->aliasName + QLatin1Char('.') + f
                                    : d->aliasName + QStringLiteral(".\"") + f + QLatin1Char('"');
            addEntry(set, f, QStringLiteral("[%1]").arg(ref));
        }
    }
}

void DataTree::addFunctions(const ReportEngine& engine)
{
    auto* functions = new QTreeWidgetItem(this, {Designer::tr("Functions")});
    addEntry(functions, QStringLiteral("IIF"), QStringLiteral("[IIF(, , )]"),
             Designer::tr("IIF(condition, then, else): evaluates only the branch taken"));
    addEntry(functions, QStringLiteral("FormatFloat"), QStringLiteral("[FormatFloat('0.00', )]"),
             Designer::tr("FormatFloat(format, number): 0 digit, # optional digit, , thousands"));
    for (const UserFunctionInfo& f : engine.functions()) {
        QStringList args;
        // argKinds holds one letter per argument. N is shown as number and any other letter as
        // text, so "NS" gives the label Name(number, text). The inserted text has empty brackets
        // whatever the arguments.
        for (QChar c : f.argKinds)
            args << (c == QLatin1Char('N') ? Designer::tr("number") : Designer::tr("text"));
        QString label = QStringLiteral("%1(%2)").arg(f.name, args.join(QStringLiteral(", ")));
        // The tooltip is the help text, preceded by the category and a colon when the function has
        // one.
        addEntry(functions, label, QStringLiteral("[%1()]").arg(f.name),
                 f.category.isEmpty() ? f.help : f.category + QStringLiteral(": ") + f.help);
    }
}

} // namespace posshell::report::designer
