/*
 * Wraps unixODBC for the shell. OdbcConnection::open() lists the registered drivers and refuses
 * strings that would load code. It then rewrites a Jet/ACE string to the MDBTools driver, or maps
 * file paths in any other string, checks the result again and connects with no prompt. An
 * OdbcQuery needs an open connection. Its open() runs the SQL, reads the column names and fetches
 * the first row. next() fetches each later row, so fieldText reads the current row as text.
 */
#include "db/odbc.h"

#include "platform/windows_paths.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace posshell::db {
namespace {

// Seconds a connection attempt may take before the driver gives up, so that a dead database
// server never hangs the till.
constexpr SQLULEN LoginTimeoutSeconds = 15;

// Joins up to nine diagnostic records as "STATE text" separated by "; ", stopping at the first
// record that cannot be read. With no records the text is "ODBC error", so an OdbcError message is
// never empty.
std::string diagnostics(SQLSMALLINT type, SQLHANDLE handle)
{
    std::string out;
    for (SQLSMALLINT i = 1; i < 10; ++i) {
        // Five state characters plus the NUL.
        SQLCHAR state[6] = {};
        SQLCHAR text[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        const SQLRETURN rc =
            SQLGetDiagRec(type, handle, i, state, &native, text, sizeof text, &len);
        if (!SQL_SUCCEEDED(rc))
            break;
        if (!out.empty())
            out += "; ";
        out += reinterpret_cast<const char*>(state);
        out += ' ';
        out += reinterpret_cast<const char*>(text);
    }
    return out.empty() ? std::string("ODBC error") : out;
}

// True when any diagnostic record of the handle carries the state wanted. The message text is not
// used, so its small buffer may be cut, and a cut record still counts as read.
bool hasState(SQLSMALLINT type, SQLHANDLE handle, const char* wanted)
{
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR text[8];
    SQLSMALLINT len = 0;
    for (SQLSMALLINT i = 1;
         SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, state, &native, text, sizeof text, &len));
         ++i) {
        if (std::string(reinterpret_cast<const char*>(state)) == wanted)
            return true;
    }
    return false;
}

// One "key=value" pair of a connection string, the value unquoted.
struct Pair {
    QString key;
    QString value;
};

// Plain split on ';': parts without '=' are dropped, key and value are trimmed, and one pair of
// matching quotes is removed. Braces are not understood, so "PWD={a;b}" splits in two.
std::vector<Pair> splitConnectionString(const QString& s)
{
    std::vector<Pair> pairs;
    for (const QString& part : s.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        QString value = part.mid(eq + 1).trimmed();
        if (value.size() >= 2 &&
            ((value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"'))) ||
             (value.startsWith(QLatin1Char('\'')) && value.endsWith(QLatin1Char('\'')))))
            value = value.mid(1, value.size() - 2);
        pairs.push_back({part.left(eq).trimmed(), value});
    }
    return pairs;
}

// Keys of the ODBC driver manager and of common drivers that make them load a library or read
// driver settings from a file, compared without case, blanks and braces.
const char* const LoadingKeys[] = {"setup",      "setup64",     "driver64",       "loadext",
                                   "filedsn",    "savefile",    "translationdll", "plugindir",
                                   "plugin_dir", "defaultauth", "default_auth"};

// Lower-cases and drops blanks, braces and quotes, so " Load Ext " and "{LOADEXT}" both become
// loadext.
QString normalizedKey(const QString& key)
{
    QString out;
    for (QChar c : key) {
        if (!c.isSpace() && c != QLatin1Char('{') && c != QLatin1Char('}') &&
            c != QLatin1Char('"') && c != QLatin1Char('\''))
            out += c.toLower();
    }
    return out;
}

// Splits as the driver manager does: "key=value" pairs ended by ';', a value in braces may
// hold ';' ("}}" stands for '}').
std::vector<Pair> parseOdbcPairs(const QString& s)
{
    std::vector<Pair> pairs;
    qsizetype i = 0;
    while (i < s.size()) {
        const qsizetype eq = s.indexOf(QLatin1Char('='), i);
        const qsizetype semi = s.indexOf(QLatin1Char(';'), i);
        // A ';' before the next '=' ends a part with no value, and that part is skipped. A tail
        // with no '=' ends the loop.
        if (eq < 0 || (semi >= 0 && semi < eq)) {
            if (semi < 0)
                break;
            i = semi + 1;
            continue;
        }
        // The key is kept untrimmed; callers normalize it.
        Pair p{s.mid(i, eq - i), {}};
        i = eq + 1;
        while (i < s.size() && s[i].isSpace())
            ++i;
        // Braced value: for "PWD={a;b}}c} ;" the value is a;b}c. Anything after the closing brace,
        // up to the next ';', is dropped.
        if (i < s.size() && s[i] == QLatin1Char('{')) {
            ++i;
            while (i < s.size()) {
                if (s[i] == QLatin1Char('}')) {
                    if (i + 1 < s.size() && s[i + 1] == QLatin1Char('}')) {
                        p.value += QLatin1Char('}');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                p.value += s[i++];
            }
            const qsizetype end = s.indexOf(QLatin1Char(';'), i);
            i = end < 0 ? s.size() : end + 1;
        } else {
            const qsizetype end = s.indexOf(QLatin1Char(';'), i);
            // mid with -1 takes the rest of the string when no ';' follows.
            p.value = s.mid(i, end < 0 ? -1 : end - i).trimmed();
            i = end < 0 ? s.size() : end + 1;
        }
        pairs.push_back(std::move(p));
    }
    return pairs;
}

} // namespace

QString refusedConnectionString(const QString& connectionString,
                                const QStringList& registeredDrivers)
{
    if (connectionString.contains(QChar(u'\0')))
        return QStringLiteral("the connection string holds a NUL character");
    // Both readings: the driver manager's (braces) and a driver's own plain split on ';'.
    std::vector<Pair> pairs = parseOdbcPairs(connectionString);
    for (Pair& p : splitConnectionString(connectionString))
        pairs.push_back(std::move(p));
    for (const Pair& p : pairs) {
        const QString key = normalizedKey(p.key);
        for (const char* loading : LoadingKeys) {
            if (key == QLatin1String(loading))
                return QStringLiteral("the key \"") + p.key.trimmed() +
                       QStringLiteral("\" is not accepted from the page");
        }
    }
    // Driver names come only from the brace reading: "DRIVER={SQLite3}" gives SQLite3, matched
    // without case against the registered names.
    for (const Pair& p : parseOdbcPairs(connectionString)) {
        if (normalizedKey(p.key) != QLatin1String("driver"))
            continue;
        const QString name = p.value.trimmed();
        if (!registeredDrivers.contains(name, Qt::CaseInsensitive))
            return QStringLiteral("the driver \"") + name +
                   QStringLiteral("\" is not a driver registered in odbcinst.ini");
    }
    return {};
}

// Walks SQLDrivers from SQL_FETCH_FIRST until a call stops succeeding. If no environment can be
// allocated, the list is empty and every Driver key is then refused.
QStringList installedOdbcDrivers()
{
    QStringList names;
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        return names;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    SQLCHAR desc[512];
    SQLCHAR attrs[2048];
    SQLSMALLINT descLen = 0;
    SQLSMALLINT attrsLen = 0;
    while (SQL_SUCCEEDED(
        SQLDrivers(env, direction, desc, sizeof desc, &descLen, attrs, sizeof attrs, &attrsLen))) {
        names << QString::fromUtf8(reinterpret_cast<const char*>(desc));
        direction = SQL_FETCH_NEXT;
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return names;
}

QString mdbToolsDriver()
{
    for (const QString& name : installedOdbcDrivers()) {
        if (name.contains(QLatin1String("MDBTools"), Qt::CaseInsensitive))
            return name;
    }
    return {};
}

// Returns the first pair, in string order, whose key is one of the three. Quotes are gone from the
// value, but braces stay.
QString connectionStringFile(const QString& connectionString)
{
    for (const Pair& p : splitConnectionString(connectionString)) {
        for (const char* key : {"Database", "DBQ", "Data Source"}) {
            if (p.key.compare(QLatin1String(key), Qt::CaseInsensitive) == 0)
                return p.value;
        }
    }
    return {};
}

// Only the first Provider key counts; a string with no Provider is not Jet.
bool isJetConnectionString(const QString& connectionString)
{
    for (const Pair& p : splitConnectionString(connectionString)) {
        if (p.key.compare(QLatin1String("Provider"), Qt::CaseInsensitive) == 0)
            return p.value.startsWith(QLatin1String("Microsoft.Jet.OLEDB"), Qt::CaseInsensitive) ||
                   p.value.startsWith(QLatin1String("Microsoft.ACE.OLEDB"), Qt::CaseInsensitive);
    }
    return false;
}

QString mapConnectionString(const QString& connectionString, const QString& mdbDriver)
{
    if (mdbDriver.isEmpty() || !isJetConnectionString(connectionString))
        return connectionString;
    // The last Data Source wins; with none, an empty name is mapped.
    QString file;
    for (const Pair& p : splitConnectionString(connectionString)) {
        if (p.key.compare(QLatin1String("Data Source"), Qt::CaseInsensitive) == 0)
            file = p.value;
    }
    file = platform::mapPagePath(file);
    // Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\pos\a.mdb becomes
    // DRIVER={<mdbDriver>};DBQ=<mapped path>;.
    return QStringLiteral("DRIVER={") + mdbDriver + QStringLiteral("};DBQ=") + file +
           QLatin1Char(';');
}

QString mapConnectionStringPaths(const QString& connectionString)
{
    // Splits on every ';', keeping empty parts, and joins back with ';', so parts left untouched
    // return as they were.
    QStringList parts = connectionString.split(QLatin1Char(';'));
    for (QString& part : parts) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = part.left(eq).trimmed();
        const bool fileKey = key.compare(QLatin1String("Database"), Qt::CaseInsensitive) == 0 ||
                             key.compare(QLatin1String("DBQ"), Qt::CaseInsensitive) == 0;
        const bool dataSource = key.compare(QLatin1String("Data Source"), Qt::CaseInsensitive) == 0;
        if (!fileKey && !dataSource)
            continue;
        QString value = part.mid(eq + 1).trimmed();
        QString open;
        QString close;
        // One pair of matching quotes, or braces, is taken off for mapping and put back around the
        // mapped value.
        if (value.size() >= 2 &&
            ((value.front() == QLatin1Char('"') && value.back() == value.front()) ||
             (value.front() == QLatin1Char('\'') && value.back() == value.front()) ||
             (value.front() == QLatin1Char('{') && value.back() == QLatin1Char('}')))) {
            open = value.front();
            close = value.back();
            value = value.mid(1, value.size() - 2);
        }
        // "Data Source" names a server (host\instance) for most providers: only a drive path
        // is taken for a file there.
        const bool drivePath = value.size() >= 2 && value[1] == QLatin1Char(':') &&
                               value[0].isLetter() && value[0].unicode() < 0x80;
        // "C:\pos\a.db" is mapped; "server\inst" is skipped, as is a path whose drive letter is
        // not ASCII.
        if (dataSource && !drivePath)
            continue;
        const QString mapped = platform::mapPagePath(value);
        // A part is rebuilt only when mapping changed the value, so the key's own spacing stays.
        if (mapped != value)
            part = part.left(eq + 1) + open + mapped + close;
    }
    return parts.join(QLatin1Char(';'));
}

// Sets ODBC version 3 on the environment before a connection handle is taken from it. The login
// timeout set on the handle holds for every later open().
OdbcConnection::OdbcConnection()
{
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        throw OdbcError("cannot allocate an ODBC environment");
    env_ = env;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
        // The diagnostics belong to the environment, so they are read before it is freed.
        std::string msg = diagnostics(SQL_HANDLE_ENV, env);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        env_ = nullptr;
        throw OdbcError(msg);
    }
    dbc_ = dbc;
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(LoginTimeoutSeconds), 0);
}

OdbcConnection::~OdbcConnection()
{
    // A connection is disconnected before its handle is freed.
    close();
    if (dbc_)
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    if (env_)
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

void OdbcConnection::close()
{
    if (connected_) {
        SQLDisconnect(dbc_);
        connected_ = false;
    }
}

void OdbcConnection::open(const QString& connectionString)
{
    // Closing first means a failed open leaves the object disconnected, with the new string kept.
    close();
    connectionString_ = connectionString;
    // One driver list serves both the MDBTools choice and the refusal checks. The first name
    // containing MDBTools is used.
    const QStringList drivers = installedOdbcDrivers();
    QString mdbDriver;
    for (const QString& name : drivers) {
        if (name.contains(QLatin1String("MDBTools"), Qt::CaseInsensitive)) {
            mdbDriver = name;
            break;
        }
    }
    if (const QString why = refusedConnectionString(connectionString, drivers); !why.isEmpty())
        throw OdbcError("connection string refused: " + why.toStdString());
    QString text;
    try {
        // A Jet string with no MDBTools driver installed comes back unchanged from
        // mapConnectionString.
        text = isJetConnectionString(connectionString)
                   ? mapConnectionString(connectionString, mdbDriver)
                   : mapConnectionStringPaths(connectionString);
    } catch (const std::exception& e) {
        throw OdbcError(e.what());
    }
    // Checked again as it will be used: the mappings copy file names in.
    if (const QString why = refusedConnectionString(text, drivers); !why.isEmpty())
        throw OdbcError("connection string refused: " + why.toStdString());
    const QByteArray mapped = text.toUtf8();
    SQLCHAR out[1024];
    SQLSMALLINT outLen = 0;
    // With no window handle and SQL_DRIVER_NOPROMPT, the driver fails instead of asking for
    // missing values. The completed string in out is not used.
    const SQLRETURN rc = SQLDriverConnect(
        dbc_, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(mapped.constData())),
        static_cast<SQLSMALLINT>(mapped.size()), out, sizeof out, &outLen, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc))
        throw OdbcError(diagnostics(SQL_HANDLE_DBC, dbc_));
    // Set only after SQLDriverConnect succeeds, so isOpen() is false after any throw above.
    connected_ = true;
}

OdbcQuery::OdbcQuery(OdbcConnection& connection) : connection_(connection) {}

OdbcQuery::~OdbcQuery()
{
    close();
}

void OdbcQuery::close()
{
    if (stmt_) {
        SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        stmt_ = nullptr;
    }
    // A closed query reads as being at its end, with no fields.
    eof_ = true;
    names_.clear();
    row_.clear();
}

void OdbcQuery::open(const QString& sql)
{
    close();
    if (!connection_.isOpen())
        throw OdbcError("connection is not open");
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection_.handle(), &stmt)))
        throw OdbcError(diagnostics(SQL_HANDLE_DBC, connection_.handle()));
    stmt_ = stmt;
    const QByteArray text = sql.toUtf8();
    const SQLRETURN rc =
        SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.constData())),
                      static_cast<SQLINTEGER>(text.size()));
    // SQL_NO_DATA, as from an UPDATE that touches no rows, is not treated as a failure; the column
    // count below decides.
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
        std::string msg = diagnostics(SQL_HANDLE_STMT, stmt);
        close();
        throw OdbcError(msg);
    }
    SQLSMALLINT columns = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(stmt, &columns)) || columns <= 0) {
        close();
        throw OdbcError("statement yields no row set");
    }
    names_.reserve(columns);
    for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(columns); ++i) {
        std::vector<SQLCHAR> name(256);
        SQLSMALLINT len = 0;
        SQLSMALLINT type = 0;
        SQLULEN size = 0;
        SQLSMALLINT digits = 0;
        SQLSMALLINT nullable = 0;
        SQLDescribeCol(stmt, i, name.data(), static_cast<SQLSMALLINT>(name.size()), &len, &type,
                       &size, &digits, &nullable);
        // When len reaches the buffer size the name was cut. The buffer grows to len + 1 and the
        // column is described again.
        if (len >= static_cast<SQLSMALLINT>(name.size())) {
            name.assign(len + 1, 0);
            SQLDescribeCol(stmt, i, name.data(), static_cast<SQLSMALLINT>(name.size()), &len, &type,
                           &size, &digits, &nullable);
        }
        names_.push_back(QString::fromUtf8(reinterpret_cast<const char*>(name.data())));
    }
    // eof_ turns false just before the first fetch. An empty row set sets it back at once, so
    // eof() right after open() means there are no rows.
    eof_ = false;
    fetch();
}

void OdbcQuery::next()
{
    // At the end, next() does nothing, so calling it again is harmless.
    if (!eof_)
        fetch();
}

void OdbcQuery::fetch()
{
    const SQLRETURN rc = SQLFetch(stmt_);
    if (rc == SQL_NO_DATA) {
        eof_ = true;
        row_.clear();
        return;
    }
    // A failed fetch ends the rows before throwing, so later next() calls do nothing.
    if (!SQL_SUCCEEDED(rc)) {
        eof_ = true;
        row_.clear();
        throw OdbcError(diagnostics(SQL_HANDLE_STMT, stmt_));
    }
    // Every value starts as nullopt; only columns read without error get text below.
    row_.assign(names_.size(), std::nullopt);
    for (size_t i = 0; i < names_.size(); ++i) {
        std::string bytes;
        char buf[4096];
        bool readable = true;
        for (;;) {
            SQLLEN ind = 0;
            const SQLRETURN r = SQLGetData(stmt_, static_cast<SQLUSMALLINT>(i + 1), SQL_C_CHAR, buf,
                                           sizeof buf, &ind);
            // The driver has nothing more to give for this column.
            if (r == SQL_NO_DATA)
                break;
            if (!SQL_SUCCEEDED(r)) {
                readable = false;
                break;
            }
            // A NULL leaves bytes empty, so the field reads as empty text.
            if (ind == SQL_NULL_DATA)
                break;
            // State 01004 means the value was cut to fit. The buffer holds 4095 bytes before its
            // NUL, and the next call returns the rest.
            const bool truncated =
                r == SQL_SUCCESS_WITH_INFO && hasState(SQL_HANDLE_STMT, stmt_, "01004");
            const size_t room = sizeof buf - 1; // the driver ends each piece with a NUL
            if (truncated) {
                bytes.append(buf, room);
                continue;
            }
            // Last piece: ind gives its length, capped at 4095, and without a total the length is
            // taken up to the NUL. A 5000-byte value comes as 4095 cut bytes, then a piece with
            // ind = 905.
            const size_t n =
                ind == SQL_NO_TOTAL ? strnlen(buf, room) : std::min(static_cast<size_t>(ind), room);
            bytes.append(buf, n);
            break;
        }
        // Decoding after all pieces are joined keeps a UTF-8 character split across two pieces
        // whole.
        if (readable)
            row_[i] = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }
}

} // namespace posshell::db
