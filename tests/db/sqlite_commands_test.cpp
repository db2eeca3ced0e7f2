// The SQLite slot commands through the console channel, against real database files.

#include "console_util.h"
#include "db/module.h"
#include "db/sqlite_commands.h"
#include "support/test_environment.h"
#include "db/sqlite_database.h"
#include "support/recording_page.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace posshell::db {
namespace {

using test::consoleMessage;

// Each test gets a fresh folder. A command's answer lands in the page variable qv_temp_var unless
// the message names another variable.
class SQLiteCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        env.bind(module, channel, dialogs, page);
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    // Runs one command and returns what it left in qv_temp_var.
    QString run(std::initializer_list<std::pair<QString, QString>> fields)
    {
        page.scripts.clear();
        channel.handle(consoleMessage(fields));
        return page.variable(QStringLiteral("qv_temp_var"));
    }

    QString open(const QString& slot, const QString& file)
    {
        // Answers "1" when the slot opened the file and "-1" when it did not.
        return run({{"cmd", "SQLite_Create"}, {"Select_DB", slot}, {"file_name", file}});
    }
    QString query(const QString& slot, const QString& sql)
    {
        // Answers the JSON text built from the result, or {"code":-2,...} when the query fails.
        return run({{"cmd", "SQLite_GetTable"}, {"Select_DB", slot}, {"SQL", sql}});
    }

    QTemporaryDir dir;
    test::RecordingPage page;
    bridge::ConsoleChannel channel{page};
    bridge::DialogChannel dialogs{page};
    test::TestEnvironment env;
    Module module;
};

// The SQL to run and the expected answer before the shared Ok tail.
struct ResultCase {
    const char* sql;
    const char* answer;
};

// Every successful answer ends with this text after its data array.
const QString Ok = QStringLiteral(",\"code\":1,\"msg\":\"success\"}");

TEST_F(SQLiteCommandsTest, ResultTexts)
{
    ASSERT_EQ(open("1", path("a.db")), "1");
    // A statement without rows still succeeds, with an empty data array.
    ASSERT_EQ(query("1", "CREATE TABLE two(id INTEGER, name TEXT)"), "{\"data\":[]" + Ok);
    ASSERT_EQ(query("1", "INSERT INTO two VALUES(1,'甲'),(2,NULL)"), "{\"data\":[]" + Ok);

    const ResultCase cases[] = {
        {"SELECT 1 AS a, 'x' AS b", R"({"data":[{"A":"1","B":"x"}])"},
        {"", R"({"data":[])"},
        {"  -- only a comment", R"({"data":[])"},
        {"UPDATE two SET id = id WHERE 0", R"({"data":[])"},
        {"SELECT * FROM two WHERE 0", R"({"data":[])"},
        {"SELECT * FROM two ORDER BY id",
         R"({"data":[{"ID":"1","NAME":"甲"},{"ID":"2","NAME":""}])"},
        {"SELECT NULL AS n", R"({"data":[{"N":""}])"},
        {"SELECT 'a\"b\\c' || char(13,10) || 'd' AS v", R"({"data":[{"V":"a\"b\\c\r\nd"}])"},
        {"SELECT char(9) || char(1) || char(31) AS v", R"({"data":[{"V":"\u0009\u0001\u001f"}])"},
        {"SELECT 1.5 AS r, 1e20 AS e, -0.1 AS m, 3.0 AS w, 1.5e-7 AS s",
         R"({"data":[{"R":"1.5","E":"1E20","M":"-0.1","W":"3","S":"1.5E-7"}])"},
        {"SELECT 9223372036854775807 AS big, -42 AS neg",
         R"({"data":[{"BIG":"9223372036854775807","NEG":"-42"}])"},
        {"SELECT 1 AS \"a\"\"b\", 2 AS \"c\\d\", 3 AS mixedCase",
         R"({"data":[{"A\"B":"1","C\\D":"2","MIXEDCASE":"3"}])"},
        {"SELECT '中文' AS 名称", R"({"data":[{"名称":"中文"}])"},
        {"SELECT x'E4B8AD' AS b", R"({"data":[{"B":"中"}])"},
        {"SELECT x'FF41' AS b, CAST(x'41FE42' AS TEXT) AS t",
         "{\"data\":[{\"B\":\"\uFFFDA\",\"T\":\"A\uFFFDB\"}]"},
        {"SELECT x'410042' AS z", R"({"data":[{"Z":"A\u0000B"}])"},
    };
    for (const ResultCase& c : cases) {
        const QString answer = query("1", QString::fromUtf8(c.sql));
        EXPECT_EQ(answer, QString::fromUtf8(c.answer) + Ok) << c.sql;
        // Each answer must also parse as JSON, so the escaping is checked apart from the exact
        // text.
        QJsonParseError err;
        QJsonDocument::fromJson(answer.toUtf8(), &err);
        EXPECT_EQ(err.error, QJsonParseError::NoError) << c.sql << " is not valid JSON";
    }
}

TEST_F(SQLiteCommandsTest, FailuresAnswerWithCodeMinusTwo)
{
    // Slots 1 and 2 that were never opened both answer code -2 with 数据库未打开.
    EXPECT_EQ(query("1", "SELECT 1"), R"({"code":-2,"msg":"数据库未打开"})");
    EXPECT_EQ(query("2", "SELECT 1"), R"({"code":-2,"msg":"数据库未打开"})");
    ASSERT_EQ(open("1", path("a.db")), "1");
    EXPECT_EQ(query("1", "SELECT * FROM nope"), R"({"code":-2,"msg":"no such table: nope"})");
    // SQLite's own error text becomes the msg, with its quotes escaped.
    EXPECT_EQ(query("1", "SELEC 1"), R"({"code":-2,"msg":"near \"SELEC\": syntax error"})");
    // Fails while stepping, after the statement was prepared: no partial data.
    EXPECT_EQ(query("1", "SELECT abs(-9223372036854775807 - 1)"),
              R"({"code":-2,"msg":"integer overflow"})");
    // There is no slot 3, so only the failure prefix is pinned, not the message.
    EXPECT_TRUE(query("3", "SELECT 1").startsWith(R"({"code":-2,"msg":")"));
    // SQLite_Free answers "1" and empties the slot, so the next query finds it unopened.
    EXPECT_EQ(run({{"cmd", "SQLite_Free"}, {"Select_DB", "1"}}), "1");
    EXPECT_EQ(query("1", "SELECT 1"), R"({"code":-2,"msg":"数据库未打开"})");
}

TEST_F(SQLiteCommandsTest, SlotsAreIndependent)
{
    ASSERT_EQ(open("1", path("one.db")), "1");
    ASSERT_EQ(open("2", path("two.db")), "1");
    query("1", "CREATE TABLE t(v)");
    query("1", "INSERT INTO t VALUES('one')");
    query("2", "CREATE TABLE t(v)");
    query("2", "INSERT INTO t VALUES('two')");
    EXPECT_EQ(query("1", "SELECT v FROM t"), R"({"data":[{"V":"one"}])" + Ok);
    EXPECT_EQ(query("2", "SELECT v FROM t"), R"({"data":[{"V":"two"}])" + Ok);
    // Freeing slot 2 leaves slot 1 open on its own file.
    EXPECT_EQ(run({{"cmd", "SQLite_Free"}, {"Select_DB", "2"}}), "1");
    EXPECT_EQ(query("1", "SELECT v FROM t"), R"({"data":[{"V":"one"}])" + Ok);
    EXPECT_TRUE(query("2", "SELECT v FROM t").startsWith(R"({"code":-2,)"));
}

TEST_F(SQLiteCommandsTest, MissingSelectDbMeansSlotOne)
{
    // Without Select_DB, open, query and free all use slot 1.
    EXPECT_EQ(run({{"cmd", "SQLite_Create"}, {"file_name", path("a.db")}}), "1");
    EXPECT_EQ(query("1", "SELECT 7 AS x"), R"({"data":[{"X":"7"}])" + Ok);
    EXPECT_EQ(run({{"cmd", "SQLite_GetTable"}, {"SQL", "SELECT 8 AS x"}}),
              R"({"data":[{"X":"8"}])" + Ok);
    EXPECT_EQ(run({{"cmd", "SQLite_Free"}}), "1");
    EXPECT_TRUE(query("1", "SELECT 1").startsWith(R"({"code":-2,)"));
    EXPECT_EQ(run({{"cmd", "SQLite_Free"}}), "1") << "closing an empty slot does nothing";
}

TEST_F(SQLiteCommandsTest, FailedOpenKeepsTheSlot)
{
    ASSERT_EQ(open("1", path("a.db")), "1");
    query("1", "CREATE TABLE kept(v)");
    // A failed open answers -1 and keeps the database the slot already had.
    EXPECT_EQ(open("1", path("missing/folder/b.db")), "-1");
    EXPECT_EQ(query("1", "SELECT count(*) AS n FROM kept"), R"({"data":[{"N":"0"}])" + Ok);
    EXPECT_EQ(open("3", path("c.db")), "-1") << "there is no slot 3";
    // The attempt on slot 3 created no file.
    EXPECT_FALSE(QFile::exists(path("c.db")));
}

TEST_F(SQLiteCommandsTest, ReopeningASlotReplacesItsDatabase)
{
    ASSERT_EQ(open("1", path("a.db")), "1");
    query("1", "CREATE TABLE only_in_a(v)");
    // Opening an occupied slot drops its old database, so a table that exists only in a.db is
    // gone.
    ASSERT_EQ(open("1", path("b.db")), "1");
    EXPECT_TRUE(query("1", "SELECT * FROM only_in_a").startsWith(R"({"code":-2,)"));
}

TEST_F(SQLiteCommandsTest, RelativeNameResolvesAgainstCurrentFolder)
{
    // A relative name resolves against the working folder at the moment of the open. The folder is
    // restored before the check so later tests are unaffected.
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    EXPECT_EQ(open("2", "relative.db"), "1");
    QDir::setCurrent(before);
    EXPECT_TRUE(QFile::exists(path("relative.db")));
}

TEST_F(SQLiteCommandsTest, AnswerGoesThroughReturnAndVariable)
{
    page.scripts.clear();
    // Each [val] in the return template becomes the variable's name, not the answer, and the
    // answer goes into myVar instead of qv_temp_var.
    channel.handle(consoleMessage({{"cmd", "SQLite_Create"},
                                   {"file_name", path("a.db")},
                                   {"return", "done([val], '[val]')"},
                                   {"variable", "myVar"}}));
    EXPECT_EQ(page.variable("myVar"), "1");
    EXPECT_EQ(page.lastTemplate(), "done(myVar, 'myVar')");
}

TEST_F(SQLiteCommandsTest, LongResultArrivesWhole)
{
    ASSERT_EQ(open("1", path("a.db")), "1");
    query("1", "CREATE TABLE big(v)");
    // Well over the size at which the text is decoded in pieces, with characters of one to
    // four bytes falling on every possible piece border.
    query("1", "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<20000) "
               "INSERT INTO big SELECT printf('row \"%d\" 中文😀', i) FROM n");
    const QString answer = query("1", "SELECT v FROM big");
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(answer.toUtf8(), &err);
    ASSERT_EQ(err.error, QJsonParseError::NoError);
    const QJsonArray rows = doc["data"].toArray();
    ASSERT_EQ(rows.size(), 20000);
    // ASSERT stops at the first wrong row, so one fault does not flood the output.
    for (int i = 0; i < rows.size(); ++i)
        ASSERT_EQ(rows[i]["V"].toString(), QString("row \"%1\" 中文😀").arg(i + 1));
}

TEST_F(SQLiteCommandsTest, AnswerOverTheCapIsTheErrorFormNeverACutValue)
{
    // tableJson is called directly here, so each call can set its own cap.
    TSQLiteDatabase db(path("cap.db"));
    const auto answerOf = [&db](std::string_view sql, qsizetype cap) {
        TSQLiteTable table(db, sql);
        return tableJson(table, cap);
    };
    // "中" is one UTF-16 unit from three bytes: the cap counts what the page receives.
    const QString whole = answerOf("SELECT '中中中' AS v UNION ALL SELECT 'x'", 1000);
    // A cap equal to the answer's length in UTF-16 units still passes, while one unit less throws
    // AnswerTooLarge.
    EXPECT_EQ(answerOf("SELECT '中中中' AS v UNION ALL SELECT 'x'", whole.size()), whole);
    EXPECT_THROW(answerOf("SELECT '中中中' AS v UNION ALL SELECT 'x'", whole.size() - 1),
                 AnswerTooLarge);
    // Thrown while the rows are read, long before a huge result is built.
    EXPECT_THROW(answerOf("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n) "
                          "SELECT zeroblob(1000) FROM n",
                          1 << 20),
                 AnswerTooLarge);
    // MaxAnswerLength lies between 1 << 20 and 268,000,000 UTF-16 units.
    EXPECT_GT(MaxAnswerLength, 1 << 20);
    EXPECT_LT(MaxAnswerLength, 536 * 1000 * 1000 / 2) << "room for the page to copy it";
}

TEST_F(SQLiteCommandsTest, WindowsPathOpensUnderTheDriveTable)
{
    // D:\data\a.db maps to <home>/drive_d/data/a.db. The folder is created first, because an open
    // in a missing folder fails.
    qputenv("POSSHELL_HOME", QFile::encodeName(dir.path()));
    ASSERT_TRUE(QDir().mkpath(path("drive_d/data")));
    EXPECT_EQ(open("1", "D:\\data\\a.db"), "1");
    query("1", "CREATE TABLE t(v)");
    EXPECT_TRUE(QFile::exists(path("drive_d/data/a.db")));
    // A UNC path has no drive in the table, so the open answers -1.
    EXPECT_EQ(open("2", "\\\\server\\share\\a.db"), "-1");
    // No file whose name holds a backslash appeared, so the Windows path was never used as a
    // literal file name.
    EXPECT_FALSE(QDir(dir.path()).entryList().join(' ').contains('\\'));
    qunsetenv("POSSHELL_HOME");
}

TEST(FormatReal, GeneralDecimalForm)
{
    // The output keeps up to 15 significant digits, drops trailing zeros and writes the exponent
    // with E. So 0.1 + 0.2 gives 0.3 and 1/3 gives fifteen 3s. 123456789012345 stays plain, while
    // 1e15 takes the E form.
    const std::pair<double, const char*> cases[] = {
        {1.5, "1.5"},       {3.0, "3"},
        {-0.1, "-0.1"},     {1e20, "1E20"},
        {1.5e-7, "1.5E-7"}, {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},     {0.1 + 0.2, "0.3"},
        {0.0, "0"},         {1.0 / 3.0, "0.333333333333333"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(formatReal(value), text) << value;
}

} // namespace
} // namespace posshell::db
