// "执行SQL" and "创建ACCESS" through the console channel, against unixODBC with the SQLite3
// ODBC driver (and the MDBTools driver for the Jet mapping).

#include "console_util.h"
#include "db/access_commands.h"
#include "db/module.h"
#include "db/odbc.h"
#include "platform/windows_paths.h"
#include "support/test_environment.h"
#include "support/recording_page.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace posshell::db {
namespace {

using test::consoleMessage;

// Each expected script is the "ev([val])" return template with [val] replaced by an event object.
// Connected (code 1) is sent once the connection opens and before any statement runs.
// ConnectFailed (code -1) ends the command: no SQL event follows it in any test here.
const QString Connected = QStringLiteral("ev({event:\"Connected\",code:1,msg:\"连接成功！\"})");
const QString ConnectFailed =
    QStringLiteral("ev({event:\"Connected\",code:-1,msg:\"连接失败！\"})");
// SqlFailed (code -1) is sent both for a statement that fails and for one that runs but yields no
// row set. SqlDone (code 2) follows it in either case, just as it follows the last row of a
// successful select.
const QString SqlFailed = QStringLiteral("ev({event:\"SQL\",code:-1,msg:\"SQL执行失败！\"})");
const QString SqlDone = QStringLiteral("ev({event:\"SQL\",code:2,msg:\"SQL执行结束\"})");

// Wraps one row object in the code-1 event that comes before SqlDone. The row text is passed in
// already formatted as the command sends it, e.g. {id:"1",ROW_ID:1}: plain keys go unquoted, every
// value is a quoted string, and ROW_ID is the 1-based row number.
QString rowEvent(const QString& row)
{
    return QStringLiteral("ev({event:\"SQL\",code:1,msg:\"SQL执行中\",data:") + row +
           QStringLiteral("})");
}

// Each test gets a fresh temporary folder holding main.db with table t of two rows. It also gets a
// page that records every script sent to it and a module bound to the console and dialog channels.
class AccessCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every database path the tests build lies inside this folder, so without it nothing below
        // can run.
        ASSERT_TRUE(dir.isValid());
        env.bind(module, channel, dialogs, page);
        // The count shows whether the channel carried on handling the message after the command. A
        // command that ran to its end leaves the count at 1; one that stopped early leaves it at
        // 0.
        channel.bindParameterQuery([this](const bridge::ConsoleMessage&) { ++parameterQueries; });
        // Row 1 has a double quote in name to exercise escaping. Row 2 has a NULL name, which the
        // row event shows as an empty string.
        sql("CREATE TABLE t(id INTEGER, name TEXT, d TEXT)");
        sql("INSERT INTO t VALUES(1, 'a\"b', '2024-01-01'), (2, NULL, '2024-02-01')");
        // Setup's own scripts and query count are cleared, so each test sees only what it triggers
        // itself.
        page.scripts.clear();
        parameterQueries = 0;
    }

    // Points the SQLite3 ODBC driver at a file in the temporary folder, e.g. "main.db" becomes
    // Driver={SQLite3};Database=<dir>/main.db;.
    QString connection(const QString& file = QStringLiteral("main.db")) const
    {
        return QStringLiteral("Driver={SQLite3};Database=") + dir.filePath(file) + QLatin1Char(';');
    }

    // Runs "执行SQL" and returns the scripts it ran.
    QStringList sql(const QString& statement, const QString& convert = {}, const QString& conn = {},
                    const QString& tmpl = QStringLiteral("ev([val])"))
    {
        // An empty conn falls back to main.db. An empty convert leaves the Access dialect rules
        // off. An empty tmpl is passed through as an empty "return", which the tests use to check
        // that nothing is sent.
        page.scripts.clear();
        channel.handle(consoleMessage({{"cmd", "执行SQL"},
                                       {"connectionString", conn.isEmpty() ? connection() : conn},
                                       {"SQL", statement},
                                       {"convert", convert},
                                       {"return", tmpl}}) +
                       QStringLiteral("pos_run://marker\r\n"));
        return page.scripts;
    }

    QStringList createAccess(const QString& dbName, const QString& object, const QString& conn)
    {
        // Unlike sql(), this appends no trailing line and always uses the ev([val]) template. The
        // CreateOleObject answer is its only script.
        page.scripts.clear();
        channel.handle(consoleMessage({{"cmd", "创建ACCESS"},
                                       {"db_name", dbName},
                                       {"db_oleobject_name", object},
                                       {"connectionString", conn},
                                       {"return", "ev([val])"}}));
        return page.scripts;
    }

    QTemporaryDir dir;
    test::RecordingPage page;
    // The channel and the dialogs are constructed from page. Members are built in declaration
    // order, so page is declared above them to exist first.
    bridge::ConsoleChannel channel{page};
    bridge::DialogChannel dialogs{page};
    test::TestEnvironment env;
    Module module;
    int parameterQueries = 0;
};

TEST_F(AccessCommandsTest, TwoRowSelect)
{
    // Pending events run before each row event: after the Connected event, after row 1.
    QList<qsizetype> sentAtPump;
    // The callback records how many scripts had been sent each time the page pumps events. {1, 2}
    // means one pump after Connected and one after row 1, with none after the last row.
    page.onPump = [&] { sentAtPump << page.scripts.size(); };
    const QStringList events = sql("SELECT id, name FROM t ORDER BY id");
    EXPECT_EQ(sentAtPump, QList<qsizetype>({1, 2}));
    // ROW_ID counts from 1. The NULL name of row 2 comes out as "", and the quote in a"b is
    // escaped as \" inside the quoted value.
    EXPECT_EQ(events, QStringList({Connected, rowEvent(R"({id:"1",name:"a\"b",ROW_ID:1})"),
                                   rowEvent(R"({id:"2",name:"",ROW_ID:2})"), SqlDone}));
    EXPECT_EQ(parameterQueries, 1) << "ran to its end, so the handling goes on";
}

TEST_F(AccessCommandsTest, NoRows)
{
    // WHERE 0 gives a valid, empty row set: Connected and then SqlDone, with no row event and no
    // failure.
    EXPECT_EQ(sql("SELECT * FROM t WHERE 0"), QStringList({Connected, SqlDone}));
}

TEST_F(AccessCommandsTest, InsertIsCarriedOutButYieldsNoRowSet)
{
    // The INSERT is carried out even though it is reported as SqlFailed, because it has no row
    // set. The SELECT that follows proves the row was written.
    EXPECT_EQ(sql("INSERT INTO t VALUES(3, 'c', '')"),
              QStringList({Connected, SqlFailed, SqlDone}));
    EXPECT_EQ(sql("SELECT name FROM t WHERE id = 3"),
              QStringList({Connected, rowEvent(R"({name:"c",ROW_ID:1})"), SqlDone}));
    // A missing table gives the same SqlFailed and SqlDone pair as a statement that returns no
    // rows.
    EXPECT_EQ(sql("SELECT * FROM missing"), QStringList({Connected, SqlFailed, SqlDone}));
}

TEST_F(AccessCommandsTest, EmptySqlOnlyConnects)
{
    // Empty SQL connects and reports Connected, then stops without SqlDone. That early stop is
    // what leaves parameterQueries at 0.
    EXPECT_EQ(sql(""), QStringList({Connected}));
    EXPECT_EQ(parameterQueries, 0) << "stopped early: the handling ends";
}

TEST_F(AccessCommandsTest, NothingWithoutReturnOrConnectionString)
{
    // An empty return template sends no script at all, not even Connected.
    EXPECT_TRUE(sql("SELECT 1", {}, {}, {}).isEmpty());
    page.scripts.clear();
    // Without a connectionString field nothing is sent either, and handling does not go on.
    channel.handle(
        consoleMessage({{"cmd", "执行SQL"}, {"SQL", "SELECT 1"}, {"return", "ev([val])"}}));
    EXPECT_TRUE(page.scripts.isEmpty());
    EXPECT_EQ(parameterQueries, 0);
}

TEST_F(AccessCommandsTest, FailedConnection)
{
    // An unknown driver and a database in a folder that does not exist both fail when connecting,
    // so only ConnectFailed is sent.
    EXPECT_EQ(sql("SELECT 1", {}, "Driver={No Such Driver};Database=x"),
              QStringList({ConnectFailed}));
    EXPECT_EQ(sql("SELECT 1", {}, connection("missing/folder/x.db")), QStringList({ConnectFailed}));
    EXPECT_EQ(parameterQueries, 0);
}

TEST_F(AccessCommandsTest, LineBreakCodesAndEscapes)
{
    // #13#10 in the SQL text becomes CR LF before the statement runs, both inside the string
    // literal and between the columns. In the row event, CR LF comes back as \r\n and the
    // backslash as \\. The column name "a b", which has a space, is quoted.
    EXPECT_EQ(sql("SELECT 'x#13#10y' AS v,#13#10'\\' AS \"a b\""),
              QStringList({Connected, rowEvent(R"({v:"x\r\ny","a b":"\\",ROW_ID:1})"), SqlDone}));
    // Non-ASCII keys and values pass through unescaped, and the key 名称 stays unquoted.
    EXPECT_EQ(sql("SELECT '中文' AS 名称"),
              QStringList({Connected, rowEvent(R"({名称:"中文",ROW_ID:1})"), SqlDone}));
}

TEST_F(AccessCommandsTest, ConvertRunsAccessDialect)
{
    // Not one of the five local files: "#" becomes a quote, "DELETE *" loses its star.
    EXPECT_EQ(sql("SELECT id FROM t WHERE d=#2024-02-01#", "1"),
              QStringList({Connected, rowEvent(R"({id:"2",ROW_ID:1})"), SqlDone}));
    // With convert "0" the #date# stays as written, and SQLite rejects it.
    EXPECT_EQ(sql("SELECT id FROM t WHERE d=#2024-02-01#", "0"),
              QStringList({Connected, SqlFailed, SqlDone}));
    // The %~% placeholder becomes a literal # after the date rule has run, so '%~%' || id gives
    // "#1" for id 1.
    EXPECT_EQ(sql("SELECT '%~%' || id AS v FROM t WHERE id=1", "1"),
              QStringList({Connected, rowEvent(R"({v:"#1",ROW_ID:1})"), SqlDone}));
    // DELETE * loses its star and deletes row 2. It is still reported as SqlFailed because it has
    // no row set. The count that follows shows one row left.
    EXPECT_EQ(sql("DELETE * FROM t WHERE id=2", "1"), QStringList({Connected, SqlFailed, SqlDone}));
    EXPECT_EQ(sql("SELECT count(*) AS n FROM t", "1"),
              QStringList({Connected, rowEvent(R"({n:"1",ROW_ID:1})"), SqlDone}));

    // data.sdb keeps the SQL as written.
    sql("CREATE TABLE t(d TEXT)", {}, connection("data.sdb"));
    sql("INSERT INTO t VALUES('2024-01-01')", {}, connection("data.sdb"));
    // On data.sdb the # rule is skipped even with convert "1", so SQLite fails on the #date#,
    // while the quoted date finds the row.
    EXPECT_EQ(sql("SELECT d FROM t WHERE d=#2024-01-01#", "1", connection("data.sdb")),
              QStringList({Connected, SqlFailed, SqlDone}));
    EXPECT_EQ(sql("SELECT d FROM t WHERE d='2024-01-01'", "1", connection("data.sdb")),
              QStringList({Connected, rowEvent(R"({d:"2024-01-01",ROW_ID:1})"), SqlDone}));
}

// One row of convertAccessSql input (statement, connection string, convert flag) with its expected
// output.
struct ConvertCase {
    const char* sql;
    const char* connection;
    const char* convert;
    const char* expected;
};

TEST(ConvertAccessSql, Rules)
{
    // In these cases, a #...# literal directly after =, < or ( is quoted, while "d > #1#", with a
    // space before it, stays. Convert "0" or empty changes nothing. DELETE * loses its star in
    // upper, lower and capitalised spelling but not in DeLeTe. setinfo, Tprint, sp and print .sdb
    // files stay untouched. data.sdb, matched in any case, gets the %~% and DELETE rules but keeps
    // its # literals.
    const ConvertCase cases[] = {
        {"SELECT * FROM t WHERE d=#2024-01-01#", "Database=x.db", "1",
         "SELECT * FROM t WHERE d='2024-01-01'"},
        {"SELECT * FROM t WHERE d<#2024-01-01#", "Database=x.db", "1",
         "SELECT * FROM t WHERE d<'2024-01-01'"},
        {"SELECT * FROM t WHERE d IN (#1#)", "Database=x.db", "1",
         "SELECT * FROM t WHERE d IN ('1')"},
        {"SELECT * FROM t WHERE d > #1#", "Database=x.db", "1", "SELECT * FROM t WHERE d > #1#"},
        {"SELECT * FROM t WHERE d=#2024-01-01#", "Database=x.db", "0",
         "SELECT * FROM t WHERE d=#2024-01-01#"},
        {"SELECT * FROM t WHERE d=#2024-01-01#", "Database=x.db", "",
         "SELECT * FROM t WHERE d=#2024-01-01#"},
        {"DELETE * FROM t; delete * from u; Delete * from v", "Database=x.db", "1",
         "DELETE  FROM t; delete  from u; Delete  from v"},
        {"DeLeTe * FROM t", "Database=x.db", "1", "DeLeTe * FROM t"},
        {"SELECT '%~%' WHERE d=#1#", "Database=x.db", "1", "SELECT '#' WHERE d='1'"},
        {"SELECT * FROM t WHERE d=#1#", "Database=/pos/setinfo.sdb", "1",
         "SELECT * FROM t WHERE d=#1#"},
        {"DELETE * FROM t", "Database=/pos/Tprint.sdb", "1", "DELETE * FROM t"},
        {"DELETE * FROM t", "Database=/pos/sp.sdb", "1", "DELETE * FROM t"},
        {"DELETE * FROM t", "Database=/pos/print.sdb", "1", "DELETE * FROM t"},
        {"SELECT '%~%' WHERE d=#1#", "Database=/pos/data.sdb", "1", "SELECT '#' WHERE d=#1#"},
        {"DELETE * FROM t", "Database=/pos/DATA.SDB", "1", "DELETE  FROM t"},
    };
    // Each case is checked on its own, and a failure message names the statement and the
    // connection string.
    for (const ConvertCase& c : cases) {
        EXPECT_EQ(convertAccessSql(QString::fromUtf8(c.sql), QString::fromUtf8(c.connection),
                                   QString::fromUtf8(c.convert)),
                  QString::fromUtf8(c.expected))
            << c.sql << " on " << c.connection;
    }
}

TEST(JetConnectionString, MapsToMdbTools)
{
    QTemporaryDir home;
    // POSSHELL_HOME is the root of the drive table, so C:\pos\x.mdb maps to
    // <home>/drive_c/pos/x.mdb.
    qputenv("POSSHELL_HOME", QFile::encodeName(home.path()));
    // A Jet provider string becomes an MDBTools DRIVER/DBQ string. The Provider and password parts
    // do not appear in the result.
    EXPECT_EQ(mapConnectionString("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\\pos\\x.mdb;"
                                  "Jet OLEDB:Database Password=secret",
                                  "MDBTools"),
              "DRIVER={MDBTools};DBQ=" + home.path() + "/drive_c/pos/x.mdb;");
    qunsetenv("POSSHELL_HOME");
    // With no POSSHELL_HOME set, an ACE provider with lower-case keys, spaces and a quoted POSIX
    // path still maps. The quotes are removed from the path.
    EXPECT_EQ(mapConnectionString("provider=microsoft.ace.oledb.12.0; data source=\"/a b/y.accdb\"",
                                  "MDBTools"),
              "DRIVER={MDBTools};DBQ=/a b/y.accdb;");
    // A string with no Jet or ACE provider comes back unchanged.
    EXPECT_EQ(mapConnectionString("Driver={SQLite3};Database=/x.db", "MDBTools"),
              "Driver={SQLite3};Database=/x.db");
    // With an empty driver name the Jet string is not mapped.
    EXPECT_EQ(mapConnectionString("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb", ""),
              "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb");
    EXPECT_EQ(mdbToolsDriver(), "MDBTools") << "odbc-mdbtools is registered by the setup";
}

TEST(ConnectionStringPaths, FilesMapThroughTheDriveTable)
{
    QTemporaryDir home;
    qputenv("POSSHELL_HOME", QFile::encodeName(home.path()));
    // c is the folder that the C: drive maps to under the test home.
    const QString c = home.path() + "/drive_c";
    // Database, DBQ and Data Source values are rewritten, whatever the key's case. The key keeps
    // its spelling and spacing, the space before the value is dropped, and quotes or braces around
    // the value are kept. Other keys, server names such as shop\SQLEXPRESS, POSIX paths and DSN
    // strings are left alone.
    const std::pair<QString, QString> cases[] = {
        {"Driver={SQLite3};Database=C:\\pos\\a.db;",
         "Driver={SQLite3};Database=" + c + "/pos/a.db;"},
        {"DRIVER={MDBTools}; dbq = \"c:\\x y.mdb\" ;UID=u",
         "DRIVER={MDBTools}; dbq =\"" + c + "/x y.mdb\";UID=u"},
        {"Driver={X};DBQ={C:\\b.mdb}", "Driver={X};DBQ={" + c + "/b.mdb}"},
        {"Driver={X};Data Source=C:\\d.db", "Driver={X};Data Source=" + c + "/d.db"},
        // A server, not a file: left alone.
        {"Driver={FreeTDS};Data Source=shop\\SQLEXPRESS;Database=pos",
         "Driver={FreeTDS};Data Source=shop\\SQLEXPRESS;Database=pos"},
        {"Driver={SQLite3};Database=/var/lib/pos/a.db",
         "Driver={SQLite3};Database=/var/lib/pos/a.db"},
        {"DSN=shop;UID=u", "DSN=shop;UID=u"},
    };
    for (const auto& [page, local] : cases)
        EXPECT_EQ(mapConnectionStringPaths(page), local) << page.toStdString();
    // A UNC path (\\host\...) has no drive to map through, so the mapping throws PathError.
    EXPECT_THROW(mapConnectionStringPaths("Driver={SQLite3};Database=\\\\host\\s\\a.db"),
                 platform::PathError);
    qunsetenv("POSSHELL_HOME");
}

TEST_F(AccessCommandsTest, WindowsDatabasePathReachesTheDriveTable)
{
    // Points the drive table at the fixture folder. drive_c/pos is created so that C:\pos\w.db has
    // a folder to land in.
    qputenv("POSSHELL_HOME", QFile::encodeName(dir.path()));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("drive_c/pos")));
    const QString conn = "Driver={SQLite3};Database=C:\\pos\\w.db;";
    // The first call creates the file under drive_c. The second finds the file already there and
    // answers code -1.
    EXPECT_EQ(createAccess("C:\\pos\\w.db", "ADOX.Catalog", conn),
              QStringList({"ev({event:\"CreateOleObject\",code:1,msg:\"创建成功！\"})"}));
    EXPECT_TRUE(QFile::exists(dir.filePath("drive_c/pos/w.db")));
    EXPECT_EQ(createAccess("C:\\pos\\w.db", "ADOX.Catalog", conn),
              QStringList({"ev({event:\"CreateOleObject\",code:-1,msg:\"文件已存在\"})"}));
    // SQL through the same Windows-path string reaches the created file and keeps non-ASCII text
    // intact.
    sql("CREATE TABLE t(v)", {}, conn);
    sql("INSERT INTO t VALUES('写')", {}, conn);
    EXPECT_EQ(sql("SELECT v FROM t", {}, conn),
              QStringList({Connected, rowEvent("{v:\"写\",ROW_ID:1}"), SqlDone}));
    // Inside the command a UNC path ends as a failed connection rather than an exception escaping
    // it.
    EXPECT_EQ(sql("SELECT 1", {}, "Driver={SQLite3};Database=\\\\host\\s\\a.db"),
              QStringList({ConnectFailed}));
    // Reset so that later tests do not map paths into this fixture's folder.
    qunsetenv("POSSHELL_HOME");
}

TEST(ReadStatement, OnlySelectReadsAnAccessFile)
{
    // A statement counts as a read when the first word after whitespace, line comments and block
    // comments is SELECT, or a parenthesis that opens one, in any case.
    for (const char* read : {"SELECT * FROM t", " select 1", "(SELECT 1) UNION (SELECT 2)",
                             "-- note\nSELECT 1", "/* x */ Select 1", "\r\n\tSELECT\n1"})
        EXPECT_TRUE(isReadStatement(QString::fromUtf8(read))) << read;
    // SELECT hidden in a comment, a word that only starts with SELECT, empty text and a
    // commented-out SELECT are not reads. Neither is DELETE.
    for (const char* write : {"INSERT INTO t VALUES(1)", "update t set v=1", "DELETE * FROM t",
                              "CREATE TABLE x(v)", "DROP TABLE t", "ALTER TABLE t ADD c TEXT",
                              "/* SELECT */ DELETE FROM t", "SELECTED", "", "-- SELECT 1"})
        EXPECT_FALSE(isReadStatement(QString::fromUtf8(write))) << write;
}

TEST(ConnectionStringFile, NamesTheDatabaseFile)
{
    // Database, DBQ and Data Source (in any case) name the file. Quotes are stripped and Windows
    // paths are returned unmapped. Strings with none of these keys, and empty strings, give an
    // empty name.
    const std::pair<const char*, const char*> cases[] = {
        {"Driver={SQLite3};Database=/pos/a.db;", "/pos/a.db"},
        {"DRIVER={MDBTools};DBQ=/pos/b.mdb", "/pos/b.mdb"},
        {"Provider=Microsoft.Jet.OLEDB.4.0;data source=\"C:\\pos\\c.mdb\"", "C:\\pos\\c.mdb"},
        {"DSN=shop;UID=u", ""},
        {"", ""},
    };
    for (const auto& [conn, file] : cases)
        EXPECT_EQ(connectionStringFile(QString::fromUtf8(conn)), QString::fromUtf8(file)) << conn;
}

TEST_F(AccessCommandsTest, JetStringReachesMdbTools)
{
    // MDBTools cannot open a file that is not an Access database: the connection fails
    // cleanly rather than hanging or crashing.
    QFile junk(dir.filePath("junk.mdb"));
    // The file has an .mdb name but no Access content. The Jet string is mapped to MDBTools, which
    // has to refuse it.
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not an access file");
    junk.close();
    EXPECT_EQ(
        sql("SELECT 1", {}, "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + junk.fileName()),
        QStringList({ConnectFailed}));
}

TEST_F(AccessCommandsTest, CreateAccessEvents)
{
    // The three CreateOleObject answers: -1 when the file already exists, 1 when it was created,
    // and -2 when creating the object failed.
    const QString exists =
        QStringLiteral("ev({event:\"CreateOleObject\",code:-1,msg:\"文件已存在\"})");
    const QString created =
        QStringLiteral("ev({event:\"CreateOleObject\",code:1,msg:\"创建成功！\"})");
    const QString failed =
        QStringLiteral("ev({event:\"CreateOleObject\",code:-2,msg:\"对象创建失败\"})");

    const QString file = dir.filePath("new.db");
    // ADOX.Catalog with an SQLite3 string creates an empty database file at the path named.
    EXPECT_EQ(createAccess(file, "ADOX.Catalog", connection("new.db")), QStringList({created}));
    EXPECT_TRUE(QFile::exists(file));
    // The new file is usable: CREATE TABLE runs on it, and having no row set it is reported as
    // SqlFailed and then SqlDone.
    EXPECT_EQ(sql("CREATE TABLE x(v)", {}, connection("new.db")),
              QStringList({Connected, SqlFailed, SqlDone}));

    const QString mainDb = dir.filePath("main.db");
    // The size is kept to show that an existing file is never rewritten.
    const qint64 size = QFileInfo(mainDb).size();
    EXPECT_EQ(createAccess(mainDb, "ADOX.Catalog", connection("main.db")), QStringList({exists}));
    EXPECT_EQ(QFileInfo(mainDb).size(), size);
    // The database the string names is already there, whatever db_name says: nothing is
    // created, so the creation is not reported.
    EXPECT_EQ(createAccess("", "ADOX.Catalog", connection("main.db")), QStringList({failed}));
    // A db_name that differs from the file the connection names also fails, and the other file is
    // not created.
    EXPECT_EQ(createAccess(dir.filePath("other.db"), "ADOX.Catalog", connection("main.db")),
              QStringList({failed}));
    EXPECT_EQ(QFileInfo(mainDb).size(), size);
    EXPECT_FALSE(QFile::exists(dir.filePath("other.db")));

    // Creating through a Jet string fails and leaves no .mdb file behind. So does an unknown
    // object name, and so does a connection path in a missing folder.
    EXPECT_EQ(createAccess(dir.filePath("a.mdb"), "ADOX.Catalog",
                           "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + dir.filePath("a.mdb")),
              QStringList({failed}));
    EXPECT_FALSE(QFile::exists(dir.filePath("a.mdb")));
    EXPECT_EQ(createAccess(dir.filePath("b.db"), "No.Such.Object", connection("b.db")),
              QStringList({failed}));
    EXPECT_EQ(createAccess(dir.filePath("c.db"), "ADOX.Catalog", connection("missing/c.db")),
              QStringList({failed}));
}

} // namespace
} // namespace posshell::db
