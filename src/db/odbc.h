#pragma once
// unixODBC access: the shell's one database connection (which stands in for the ADO
// connection of the Windows tills) and statements opened as row sets on it.

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <vector>

namespace posshell::db {

// A failure reported by the ODBC driver manager or a driver; what() holds the diagnostic
// records (UTF-8).
class OdbcError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Names of the ODBC drivers registered with unixODBC (odbcinst.ini).
QStringList installedOdbcDrivers();

// Rewrites an OLE DB connection string for Microsoft Jet or ACE (Provider=Microsoft.Jet.OLEDB.4.0
// or Microsoft.ACE.OLEDB.12.0 with "Data Source=x.mdb") into a connection string for the
// MDBTools ODBC driver named mdbDriver: "DRIVER={<mdbDriver>};DBQ=<file>;". The file is a page
// path mapped by platform::mapPagePath; the other keys (user, password, Jet options) have no
// meaning for MDBTools and are dropped. Any other string, or an empty mdbDriver, is returned
// unchanged. Throws platform::PathError for a UNC file.
QString mapConnectionString(const QString& connectionString, const QString& mdbDriver);

// The connection string with the files it names mapped by platform::mapPagePath: the values of
// "Database" and "DBQ", and of "Data Source" when it is a drive path ("C:\pos\a.db"; any
// other "Data Source" names a server). Quotes or braces around a value stay; every other byte
// stays as it was. Throws platform::PathError for a UNC file.
QString mapConnectionStringPaths(const QString& connectionString);

// The database file a connection string names through its "Database", "DBQ" or "Data Source"
// key (any case, quotes removed); empty when it names none (a DSN, a server).
QString connectionStringFile(const QString& connectionString);

// Why the shell refuses to connect with this string, or empty when it may. A connection string
// from the page must not load code of its choosing: a Driver that is not the name of a driver
// registered in odbcinst.ini (a library path, say), and the keys that name libraries or files
// of settings (Setup, Driver64, Setup64, LoadExt, FileDSN, SaveFile, TranslationDLL,
// plugin_dir, default_auth) are refused, as is a NUL character. registeredDrivers: the names
// registered (installedOdbcDrivers()).
QString refusedConnectionString(const QString& connectionString,
                                const QStringList& registeredDrivers);

// True when the string names the Jet or ACE OLE DB provider.
bool isJetConnectionString(const QString& connectionString);

// The first installed driver whose name contains "MDBTools" (any case); empty when none.
QString mdbToolsDriver();

// One ODBC connection, opened from a connection string without any login prompt.
class OdbcConnection {
public:
    OdbcConnection();
    ~OdbcConnection();
    OdbcConnection(const OdbcConnection&) = delete;
    OdbcConnection& operator=(const OdbcConnection&) = delete;

    // Closes any open connection, then connects with connectionString (a Jet/ACE string is
    // mapped to MDBTools first, the files of any other through mapConnectionStringPaths).
    // Throws OdbcError when the connection fails, a file path has no meaning here or the string
    // is refused (refusedConnectionString); the connection string is kept either way.
    void open(const QString& connectionString);
    void close();
    bool isOpen() const { return connected_; }
    // The string given to the last open(), as given.
    const QString& connectionString() const { return connectionString_; }
    void* handle() const { return dbc_; }

private:
    void* env_ = nullptr;
    void* dbc_ = nullptr;
    bool connected_ = false;
    QString connectionString_;
};

// A statement on an open connection, opened as a row set and read forward one row at a time.
class OdbcQuery {
public:
    explicit OdbcQuery(OdbcConnection& connection);
    ~OdbcQuery();
    OdbcQuery(const OdbcQuery&) = delete;
    OdbcQuery& operator=(const OdbcQuery&) = delete;

    // Runs sql and positions on the first row. Throws OdbcError when the statement fails or
    // yields no row set (an INSERT is carried out all the same).
    void open(const QString& sql);
    void close();
    // The connection string of the connection the query runs on.
    const QString& connectionString() const { return connection_.connectionString(); }

    bool eof() const { return eof_; }
    // Moves to the next row. Throws OdbcError when the driver fails to fetch.
    void next();

    int fieldCount() const { return static_cast<int>(names_.size()); }
    const QString& fieldName(int field) const { return names_.at(field); }
    // The current row's value of field as text; NULL reads as empty text, std::nullopt when
    // the driver cannot give the value as text.
    const std::optional<QString>& fieldText(int field) const { return row_.at(field); }

private:
    void fetch();

    OdbcConnection& connection_;
    void* stmt_ = nullptr;
    bool eof_ = true;
    std::vector<QString> names_;
    std::vector<std::optional<QString>> row_;
};

} // namespace posshell::db
