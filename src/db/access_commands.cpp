/*
 * Runs the page's database commands over ODBC: it creates a database through a named automation
 * object, and it runs SQL whose outcome and rows go back to the page as script built from a return
 * template. The connection is made lazily and kept across commands. executeSql answers in a fixed
 * order: Connected or ConnectFailed, then SqlFailed when the statement fails, then one row object
 * per row, then SqlDone. convertAccessSql rewrites the SQL only when convert is "1", and
 * isReadStatement limits Jet connections to SELECT statements.
 */
#include "db/access_commands.h"

#include "db/names.h"

#include "bridge/textops.h"
#include "platform/windows_paths.h"

#include <QDebug>
#include <QFileInfo>

namespace posshell::db {
namespace {

using bridge::replaceAll;

// Connection strings naming these local files take the SQL as written, even with "convert".
const QString ExemptDatabases[] = {
    QStringLiteral("setinfo.sdb"), QStringLiteral("Tprint.sdb"), QStringLiteral("sp.sdb"),
    QStringLiteral("print.sdb"),   QStringLiteral("data.sdb"),
};

// True when the name can stand unquoted as an object key: not empty, not starting with a digit,
// and made only of letters, digits, "_" or "$". For example, "qty_1" is plain, while "1qty" and
// "unit price" are not.
bool isPlainName(const QString& name)
{
    if (name.isEmpty() || name.front().isDigit())
        return false;
    for (QChar c : name) {
        if (!(c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$')))
            return false;
    }
    return true;
}

} // namespace

bool isReadStatement(const QString& sql)
{
    qsizetype i = 0;
    for (;;) {
        while (i < sql.size() && (sql[i].isSpace() || sql[i] == QLatin1Char('(')))
            ++i;
        if (sql.mid(i, 2) == QLatin1String("--")) {
            const qsizetype end = sql.indexOf(QLatin1Char('\n'), i);
            i = end < 0 ? sql.size() : end + 1;
        } else if (sql.mid(i, 2) == QLatin1String("/*")) {
            const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
            i = end < 0 ? sql.size() : end + 2;
        } else {
            break;
        }
    }
    qsizetype end = i;
    while (end < sql.size() && (sql[end].isLetter() || sql[end] == QLatin1Char('_')))
        ++end;
    return sql.mid(i, end - i).compare(QLatin1String("SELECT"), Qt::CaseInsensitive) == 0;
}

QString convertAccessSql(const QString& sql, const QString& connectionString,
                         const QString& convert)
{
    // Only the exact text "1" turns conversion on; any other value returns the SQL unchanged, with
    // "%~%" left as it is.
    if (convert != QLatin1String("1"))
        return sql;
    QString out = sql;
    bool exempt = false;
    // Any listed name found anywhere in the connection string, case-sensitively, exempts it.
    for (const QString& name : ExemptDatabases)
        exempt = exempt || connectionString.contains(name, Qt::CaseSensitive);
    if (!exempt) {
        // Once "=#", "<#" or "#)" appears, every "#" in the text becomes a quote, so "a=#x#"
        // becomes "a='x'".
        if (out.contains(QLatin1String("=#")) || out.contains(QLatin1String("<#")) ||
            out.contains(QLatin1String("#)")))
            out = replaceAll(out, QStringLiteral("#"), QStringLiteral("'"));
        out = replaceAll(out, QStringLiteral("delete *"), QStringLiteral("delete "));
        out = replaceAll(out, QStringLiteral("Delete *"), QStringLiteral("Delete "));
        out = replaceAll(out, QStringLiteral("DELETE *"), QStringLiteral("DELETE "));
    }
    // This runs after the "#" replacement and for exempt databases too, so "%~%" is how a literal
    // "#" survives conversion.
    return replaceAll(out, QStringLiteral("%~%"), QStringLiteral("#"));
}

// Any earlier result is closed first. An OdbcError leaves the query closed and returns false;
// other exceptions propagate to the caller.
bool RunAccessQuery(OdbcQuery& query, const QString& sql, const QString& convert)
{
    const QString text = convertAccessSql(sql, query.connectionString(), convert);
    query.close();
    try {
        query.open(text);
        return true;
    } catch (const OdbcError& e) {
        qInfo().noquote() << "执行SQL: no row set:" << QString::fromUtf8(e.what());
        query.close();
        return false;
    }
}

// Null fields become empty strings. For fields id = 7 and a null "unit price" with rowId 1, the
// result is {id:"7","unit price":"", ROW_ID:1}.
QString rowObject(const OdbcQuery& query, long long rowId)
{
    QString out = QStringLiteral("{");
    for (int i = 0; i < query.fieldCount(); ++i) {
        const QString& name = query.fieldName(i);
        if (isPlainName(name))
            out += name;
        else
            out += QLatin1Char('"') + bridge::escapeForScript(name) + QLatin1Char('"');
        if (const auto& value = query.fieldText(i))
            out += QStringLiteral(":\"") + bridge::escapeForScript(*value) + QStringLiteral("\",");
        else
            out += QStringLiteral(":\"\", ");
    }
    out += QStringLiteral("ROW_ID:") + QString::number(rowId) + QLatin1Char('}');
    return out;
}

AccessCommands::AccessCommands(bridge::Page& page)
    : page_(page), automation_(AutomationRegistry::withBuiltIns())
{}

// Created on first use and kept for later commands.
OdbcConnection& AccessCommands::connection()
{
    if (!connection_)
        connection_ = std::make_unique<OdbcConnection>();
    return *connection_;
}

// Every placeholder in the template is replaced by the event text, and the result runs as page
// script.
void AccessCommands::send(const QString& returnTemplate, const QString& eventText)
{
    page_.runPageScript(replaceAll(returnTemplate, bridge::Page::Placeholder, eventText));
}

void AccessCommands::createAccess(const QString& dbName, const QString& oleObjectName,
                                  const QString& connectionString, const QString& returnTemplate)
{
    try {
        // The system would cut the name at its NUL and test another file.
        if (dbName.contains(QChar(u'\0')))
            throw std::runtime_error("the file name holds a NUL character");
        // An existing regular file at the mapped path is answered with FileExists and nothing is
        // created; an empty name skips this check.
        if (!dbName.isEmpty() && QFileInfo(platform::mapPagePath(dbName)).isFile()) {
            send(returnTemplate, event::FileExists);
            return;
        }
        std::unique_ptr<AutomationObject> object = automation_.create(oleObjectName);
        if (!object)
            throw AutomationError("unknown automation object " + oleObjectName.toStdString());
        object->invoke(QStringLiteral("Create"), {connectionString});
        send(returnTemplate, event::Created);
    } catch (const std::exception& e) {
        qWarning().noquote() << "创建ACCESS failed:" << QString::fromUtf8(e.what());
        send(returnTemplate, event::CreateFailed);
    }
}

bool AccessCommands::executeSql(const QString& connectionString, const QString& sqlField,
                                const QString& convert, const QString& returnTemplate)
{
    const QString sql = bridge::decodeLineBreaks(sqlField);
    // With no connection string or no template, the call returns false without any answer.
    if (connectionString.isEmpty() || returnTemplate.isEmpty())
        return false;
    try {
        connection().open(connectionString);
    } catch (const std::exception& e) {
        qWarning().noquote() << "执行SQL: connection failed:" << QString::fromUtf8(e.what());
        send(returnTemplate, event::ConnectFailed);
        return false;
    }
    send(returnTemplate, event::Connected);
    // Connected has already been sent, so an empty statement ends the call here with false.
    if (sql.isEmpty())
        return false;

    // On a Jet connection, a statement other than SELECT is answered with SqlFailed and then
    // SqlDone, and the call returns true.
    if (isJetConnectionString(connectionString) && !isReadStatement(sql)) {
        qWarning().noquote()
            << "执行SQL: Access files are read-only here (MDBTools); statement not "
               "run:"
            << sql.left(200);
        send(returnTemplate, event::SqlFailed);
        send(returnTemplate, event::SqlDone);
        return true;
    }
    OdbcQuery query(connection());
    // A failure is reported here, and the call still goes on to the row loop and SqlDone.
    if (!RunAccessQuery(query, sql, convert))
        send(returnTemplate, event::SqlFailed);
    long long rowId = 0;
    while (!query.eof()) {
        // Pending events get to run between rows, and ROW_ID counts from 1.
        page_.processPendingEvents();
        send(returnTemplate, event::RowPrefix + rowObject(query, ++rowId) + event::RowSuffix);
        query.next();
    }
    send(returnTemplate, event::SqlDone);
    return true;
}

} // namespace posshell::db
