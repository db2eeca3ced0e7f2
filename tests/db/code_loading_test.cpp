// Page input never loads a library into the shell: "执行SQL" and "创建ACCESS" connection strings
// naming a driver by path or a library-loading key, and SQLite's load_extension, all fail with
// the commands' failure answers, and the marker library's constructor never runs. Also: paths
// holding a NUL character are refused.

#include "console_util.h"
#include "db/module.h"
#include "db/odbc.h"
#include "support/recording_page.h"
#include "support/test_environment.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace posshell::db {
namespace {

using test::consoleMessage;

// Every refused string has to produce exactly these failure answers, the same ones an ordinary
// failed connection or creation gives.
const QString ConnectFailed =
    QStringLiteral("ev({event:\"Connected\",code:-1,msg:\"连接失败！\"})");
const QString CreateFailed =
    QStringLiteral("ev({event:\"CreateOleObject\",code:-2,msg:\"对象创建失败\"})");

// The marker file's path is put in the environment before any command runs. If anything in this
// process loaded the marker library, the file would appear, so the tests check that it stays
// absent.
class CodeLoading : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        marker = dir.filePath(QStringLiteral("loaded.txt"));
        // The library's constructor reads this variable when it is loaded, so it must be set
        // before any command could load it.
        qputenv("POSSHELL_MARKER_FILE", QFile::encodeName(marker));
        env.bind(module, channel, dialogs, page);
    }
    // Unset, so that a later load in another test writes no marker.
    void TearDown() override { qunsetenv("POSSHELL_MARKER_FILE"); }

    QStringList run(std::initializer_list<std::pair<QString, QString>> fields)
    {
        page.scripts.clear();
        channel.handle(consoleMessage(fields));
        return page.scripts;
    }
    QString db(const char* name = "main.db") const { return dir.filePath(QLatin1String(name)); }

    // Path of the marker library, given as a string macro.
    const QString library = QStringLiteral(POSSHELL_MARKER_LIBRARY);
    QTemporaryDir dir;
    QString marker;
    test::RecordingPage page;
    bridge::ConsoleChannel channel{page};
    bridge::DialogChannel dialogs{page};
    test::TestEnvironment env;
    Module module;
};

TEST_F(CodeLoading, TheMarkerLibraryMarksWhenLoaded)
{
    // This control test makes sure a direct load does create the marker; without it, the absence
    // checks below would prove nothing. RTLD_NOW binds all symbols at load time.
    void* handle = dlopen(QFile::encodeName(library).constData(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_TRUE(QFile::exists(marker));
    dlclose(handle);
}

TEST_F(CodeLoading, ConnectionStringsThatWouldLoadALibraryAreRefused)
{
    // A file DSN that names the marker library as its driver, for the FILEDSN case.
    QFile dsn(dir.filePath(QStringLiteral("x.dsn")));
    ASSERT_TRUE(dsn.open(QIODevice::WriteOnly));
    dsn.write("[ODBC]\nDriver=" + QFile::encodeName(library) +
              "\nDatabase=" + QFile::encodeName(db()) + "\n");
    dsn.close();
    const QString sqlite = QStringLiteral("Driver={SQLite3};Database=") + db() + ";";
    // The cases: a driver given by path, bare and in braces; an unknown driver name; LoadExt in
    // any case or spacing; Setup and Driver64 keys; FILEDSN; LoadExt hidden inside a braced
    // Database value; and a NUL followed by more text.
    const QString cases[] = {
        QStringLiteral("Driver=") + library + ";Database=" + db() + ";",
        QStringLiteral("DRIVER={") + library + "};Database=" + db() + ";",
        QStringLiteral("Driver=No Such Driver;Database=") + db() + ";",
        sqlite + "LoadExt=" + library + ";",
        sqlite + " loadext = " + library + ";",
        sqlite + "Setup=" + library + ";",
        sqlite + "Driver64=" + library + ";",
        QStringLiteral("FILEDSN=") + dsn.fileName() + ";",
        QStringLiteral("Driver={SQLite3};Database={") + db() + ";LoadExt=" + library + "};",
        sqlite + QStringLiteral("Database=") + db() + QChar(u'\0') + "x;",
    };
    for (const QString& conn : cases) {
        SCOPED_TRACE(conn.toStdString());
        EXPECT_EQ(run({{"cmd", "执行SQL"},
                       {"connectionString", conn},
                       {"SQL", "SELECT 1"},
                       {"return", "ev([val])"}}),
                  QStringList({ConnectFailed}));
        // Both commands are tried with each string, since each takes a connection string from the
        // page.
        EXPECT_EQ(run({{"cmd", "创建ACCESS"},
                       {"db_name", db("new.db")},
                       {"db_oleobject_name", "ADOX.Catalog"},
                       {"connectionString", conn},
                       {"return", "ev([val])"}}),
                  QStringList({CreateFailed}));
        // The marker is checked after every case, so the scoped trace names the string that loaded
        // it.
        EXPECT_FALSE(QFile::exists(marker));
    }
    // The registered driver itself still connects.
    EXPECT_EQ(run({{"cmd", "执行SQL"}, {"connectionString", sqlite}, {"return", "ev([val])"}}),
              QStringList({QStringLiteral("ev({event:\"Connected\",code:1,msg:\"连接成功！\"})")}));
}

TEST(RefusedConnectionString, OnlyRegisteredDriverNames)
{
    const QStringList drivers{QStringLiteral("SQLite3"), QStringLiteral("MDBTools")};
    // Driver names compare without regard to case, and a DSN string with no driver key is
    // accepted. "loadext" inside a file name is not taken for a key. An empty result means
    // accepted.
    EXPECT_TRUE(refusedConnectionString("Driver={sqlite3};Database=/a.db", drivers).isEmpty());
    EXPECT_TRUE(refusedConnectionString("DSN=shop;UID=a;PWD=b", drivers).isEmpty());
    EXPECT_TRUE(
        refusedConnectionString("Driver={SQLite3};Database=/loadext.db", drivers).isEmpty());
    // A driver given by path and a SaveFile key are both refused, which shows as a non-empty
    // result.
    EXPECT_FALSE(refusedConnectionString("Driver=/usr/lib/x.so", drivers).isEmpty());
    EXPECT_FALSE(refusedConnectionString("DSN=shop;SaveFile=/tmp/x.dsn", drivers).isEmpty());
}

TEST_F(CodeLoading, SQLiteExtensionLoadingStaysOff)
{
    run({{"cmd", "SQLite_Create"}, {"Select_DB", "1"}, {"file_name", db()}});
    // SQLite_Create leaves "1" in qv_temp_var on success.
    ASSERT_EQ(page.variable(QStringLiteral("qv_temp_var")), QStringLiteral("1"));
    run({{"cmd", "SQLite_GetTable"},
         {"Select_DB", "1"},
         {"SQL", QStringLiteral("SELECT load_extension('") + library + "')"}});
    // load_extension must fail with a negative code in the answer, without loading the library.
    EXPECT_TRUE(page.variable(QStringLiteral("qv_temp_var")).contains(QLatin1String("\"code\":-")))
        << page.variable(QStringLiteral("qv_temp_var")).toStdString();
    EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(CodeLoading, NulInADatabasePathIsRefused)
{
    const QString cut = db("cut.db");
    // The name must not be cut at the NUL down to cut.db: SQLite_Create answers -1, and 创建ACCESS
    // below answers -2.
    run({{"cmd", "SQLite_Create"}, {"Select_DB", "1"}, {"file_name", cut + QChar(u'\0') + ".png"}});
    EXPECT_EQ(page.variable(QStringLiteral("qv_temp_var")), QStringLiteral("-1"));
    EXPECT_EQ(run({{"cmd", "创建ACCESS"},
                   {"db_name", cut + QChar(u'\0') + ".png"},
                   {"db_oleobject_name", "ADOX.Catalog"},
                   {"connectionString", QStringLiteral("Driver={SQLite3};Database=") + cut},
                   {"return", "ev([val])"}}),
              QStringList({CreateFailed}));
    // Neither command created the file named by the text before the NUL.
    EXPECT_FALSE(QFile::exists(cut));
}

} // namespace
} // namespace posshell::db
