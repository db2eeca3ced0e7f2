/*
 * Gives the shell's automation objects their behaviour. The registry maps a lower-cased class name
 * to a factory, and create() builds a new object from that name or returns nullptr. The one
 * built-in object, ADOX.Catalog, answers only Create. Create refuses Jet/ACE strings and files
 * that already exist, then opens and closes an ODBC connection so that a file driver makes the
 * database file.
 */
#include "db/automation.h"

#include "db/odbc.h"

#include <QFileInfo>

namespace posshell::db {

void AdoxCatalog::invoke(const QString& method, const QStringList& args)
{
    // Names match without case, so "create" and "CREATE" both reach Create.
    if (method.compare(QLatin1String("Create"), Qt::CaseInsensitive) != 0)
        throw AutomationError("ADOX.Catalog has no method " + method.toStdString());
    if (args.size() != 1 || args.front().trimmed().isEmpty())
        throw AutomationError("ADOX.Catalog.Create needs one connection string");
    const QString& connectionString = args.front();
    if (isJetConnectionString(connectionString))
        throw AutomationError("Access database files cannot be created here");
    // Create makes a new database: connecting to one that is already there would report a
    // creation that never happened.
    const QString file = connectionStringFile(mapConnectionStringPaths(connectionString));
    // An empty file name, as for a DSN or a server, skips this check.
    if (!file.isEmpty() && QFileInfo::exists(file))
        throw AutomationError("database already exists: " + file.toStdString());
    // The file drivers (SQLite3 among them) create the database file on connecting.
    try {
        OdbcConnection connection;
        connection.open(connectionString);
        connection.close();
    } catch (const OdbcError& e) {
        // Driver failures come out as AutomationError, so callers of invoke catch one type.
        throw AutomationError(e.what());
    }
}

AutomationRegistry AutomationRegistry::withBuiltIns()
{
    AutomationRegistry r;
    r.add(QStringLiteral("ADOX.Catalog"), [] { return std::make_unique<AdoxCatalog>(); });
    return r;
}

void AutomationRegistry::add(const QString& progId, Factory factory)
{
    if (progId.isEmpty() || !factory)
        throw std::invalid_argument("automation object needs a name and a factory");
    // emplace leaves an existing key alone and reports it through .second. Because keys are
    // lower-cased, "adox.catalog" after "ADOX.Catalog" throws here.
    if (!factories_.emplace(progId.toLower(), std::move(factory)).second)
        throw std::invalid_argument("automation object registered twice: " + progId.toStdString());
}

std::unique_ptr<AutomationObject> AutomationRegistry::create(const QString& progId) const
{
    // The name is trimmed and lower-cased to meet the keys that add() stores.
    const auto it = factories_.find(progId.trimmed().toLower());
    return it == factories_.end() ? nullptr : it->second();
}

} // namespace posshell::db
