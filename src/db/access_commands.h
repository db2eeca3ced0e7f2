#pragma once
// "创建ACCESS" and "执行SQL": databases reached through ODBC connection strings, results
// sent to the page as a stream of event objects run through the page's "return" template.

#include "db/automation.h"
#include "db/odbc.h"

#include "bridge/page.h"

#include <QString>

#include <memory>

namespace posshell::db {

// The Access dialect adaptation asked for by "convert" = "1": unless connectionString names
// one of the five local files (setinfo.sdb, Tprint.sdb, sp.sdb, print.sdb, data.sdb), every
// "#" becomes a single quote when the SQL holds "=#", "<#" or "#)", and "delete *" /
// "Delete *" / "DELETE *" lose their "*"; then, always, "%~%" becomes "#". Any other convert
// value returns sql unchanged.
QString convertAccessSql(const QString& sql, const QString& connectionString,
                         const QString& convert);

// True when the statement only reads: its first word, after blanks, "--" and "/* */" comments
// and opening parentheses, is SELECT (any case). MDBTools cannot write Access files: any other
// statement would change nothing while the page took it for done.
bool isReadStatement(const QString& sql);

// Converts sql when asked (against the query's connection string) and opens it on query.
// Returns true when the query is open as a row set.
bool RunAccessQuery(OdbcQuery& query, const QString& sql, const QString& convert);

// The row object of one row: {NAME:"value",...,ROW_ID:n}. Values are escaped for a
// double-quoted script literal; a value the driver cannot give as text reads NAME:"", . A name
// that is not a plain identifier is written as a quoted, escaped key so that the script stays
// valid.
QString rowObject(const OdbcQuery& query, long long rowId);

// The shell's one ODBC connection and the automation objects, with the two commands.
class AccessCommands {
public:
    explicit AccessCommands(bridge::Page& page);

    // "创建ACCESS": one CreateOleObject event through returnTemplate. dbName is a page path
    // (platform::mapPagePath); a UNC path gives the failure event.
    void createAccess(const QString& dbName, const QString& oleObjectName,
                      const QString& connectionString, const QString& returnTemplate);

    // "执行SQL" (sql still holding "#13"/"#10"). Returns true when it ran to its end (the
    // closing "SQL执行结束" event sent); false when it stopped early: an empty connection
    // string, template or SQL, or no connection. On a Jet/ACE connection string (MDBTools,
    // read-only) a statement other than SELECT is not run: it takes the failed statement's
    // events (SQL code -1, then code 2) and the log says that Access files are read-only here.
    // Throws OdbcError when the driver fails in the middle of the rows (the rows sent so far
    // stay sent).
    bool executeSql(const QString& connectionString, const QString& sql, const QString& convert,
                    const QString& returnTemplate);

    AutomationRegistry& automation() { return automation_; }

private:
    void send(const QString& returnTemplate, const QString& eventText);
    OdbcConnection& connection();

    bridge::Page& page_;
    std::unique_ptr<OdbcConnection> connection_; // created on first use
    AutomationRegistry automation_;
};

} // namespace posshell::db
