// The registry commands through the console channel, on a store file of the test's own.

#include "support/recording_page.h"
#include "support/test_environment.h"
#include "system/module.h"
#include "system/registry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <utility>

#include <unistd.h>

// Drives the registry commands through the console channel as CR-LF separated key=value text and
// checks the answer each leaves in a page variable. The fixture points POSSHELL_REGISTRY at a
// store inside a fresh temporary directory before binding the module, so every test starts from an
// empty store of its own. Some tests open RegistryStore directly on the same path, to plant typed
// values or to check what concurrent writer processes left behind. PrintTo lets gtest print
// QString operands of failed expectations as quoted text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace posshell::system {
namespace {

class RegistryTest : public ::testing::Test {
protected:
    // The variable is set before bind so the commands resolve the test's store. A failed ASSERT
    // here stops the test before it touches any other path.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        storePath = dir.filePath("store/registry.db");
        qputenv("POSSHELL_REGISTRY", storePath.toUtf8());
        env.bind(module, channel, dialogs, page);
    }
    // Unset so that later tests, including the RegistryPath ones that read the variable, see no
    // leftover path.
    void TearDown() override { qunsetenv("POSSHELL_REGISTRY"); }

    // Builds one message with each field as key=value plus CR LF; for example
    // {{"cmd","reg_Read"},{"key","A"}} gives "cmd=reg_Read\r\nkey=A\r\n". Recorded scripts are
    // cleared first, so the emptiness check covers only this command. The answer is read from
    // qv_temp_var.
    QString run(std::initializer_list<std::pair<QString, QString>> fields)
    {
        QString text;
        for (const auto& [k, v] : fields)
            text += k + "=" + v + "\r\n";
        page.scripts.clear();
        channel.handle(text);
        EXPECT_FALSE(page.scripts.isEmpty()) << "every registry command answers";
        return page.variable("qv_temp_var");
    }
    // Across these tests, "1" means success, "" means a key or store that could not be opened, and
    // "-1" means a refused operation.
    QString write(const QString& key, const QString& name, const QString& val)
    {
        return run({{"cmd", "reg_Write"}, {"key", key}, {"name", name}, {"val", val}});
    }
    QString read(const QString& key, const QString& name)
    {
        return run({{"cmd", "reg_Read"}, {"key", key}, {"name", name}});
    }
    QString del(const QString& key, const QString& name)
    {
        return run({{"cmd", "reg_Del"}, {"key", key}, {"name", name}});
    }
    // The subkey travels in sub_key, not name, and may itself be a path such as "B\\C".
    QString delKey(const QString& key, const QString& subKey)
    {
        return run({{"cmd", "reg_DelKey"}, {"key", key}, {"sub_key", subKey}});
    }

    QTemporaryDir dir;
    QString storePath;
    // Declared before channel and dialogs because both are built with a reference to it, and
    // members are constructed in declaration order.
    test::RecordingPage page;
    bridge::ConsoleChannel channel{page};
    bridge::DialogChannel dialogs{page};
    test::TestEnvironment env;
    Module module;
};

// The write and read spellings can differ, so one row can check that a leading backslash or a
// change of case reaches the same value.
struct RoundTrip {
    const char* writeKey;
    const char* writeName;
    const char* val;
    const char* readKey;
    const char* readName;
    const char* expected;
};

TEST_F(RegistryTest, RoundTrips)
{
    // 1<<20 = 1,048,576 copies of one CJK character, about 3 MiB once encoded as UTF-8.
    const QString huge(1 << 20, QChar(u'值'));
    // Row two shows #13 and #10 in a written value read back as CR and LF. The last row shows ".."
    // and "/" are kept as plain characters of names, not path steps.
    const RoundTrip cases[] = {
        {"Software\\Pos", "Shop", "A1", "Software\\Pos", "Shop", "A1"},
        {"Software\\Pos", "Lines", "a#13#10b#10c#13", "Software\\Pos", "Lines", "a\r\nb\nc\r"},
        {"\\Software\\Case", "Name", "x", "SOFTWARE\\case", "NAME", "x"},
        {"Software\\Default", "", "default value", "Software\\Default", "", "default value"},
        {"Software\\Empty", "v", "", "Software\\Empty", "v", ""},
        {"软件\\收银", "门店", "一号店 = 总部", "软件\\收银", "门店", "一号店 = 总部"},
        {"Software\\..\\x/y", "../n", "odd names are plain names", "Software\\..\\x/y", "../n",
         "odd names are plain names"},
    };
    for (const RoundTrip& c : cases) {
        EXPECT_EQ(write(c.writeKey, c.writeName, c.val), "1") << c.writeKey;
        EXPECT_EQ(read(c.readKey, c.readName), QString::fromUtf8(c.expected)) << c.readKey;
    }
    // Writing "shop" replaces the value stored as "Shop", so the read with the other case sees B2.
    EXPECT_EQ(write("Software\\Pos", "shop", "B2"), "1") << "overwrites whatever the case";
    EXPECT_EQ(read("Software\\Pos", "Shop"), "B2");
    EXPECT_EQ(write("Software\\Huge", "v", huge), "1");
    EXPECT_EQ(read("Software\\Huge", "v"), huge);
    // A missing value, a missing key and a key without a default value all read "", the same as an
    // empty string value.
    EXPECT_EQ(read("Software", "x"), "") << "a value that does not exist";
    EXPECT_EQ(read("Software\\Nope", "x"), "") << "a key that does not exist";
    EXPECT_EQ(read("Software", ""), "") << "the intermediate key exists, without a default";
}

// Case folding works one character for one character. "ß" against "SS" and the ligature "ﬁ"
// against "FI" differ in length and stay distinct. Cyrillic letters, the titlecase digraph pair
// and a letter after a surrogate pair fold together.
TEST_F(RegistryTest, NamesCompareCharacterForCharacter)
{
    // Each row: two spellings and whether they name the same key and value.
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"Maße", "MASSE", false}, {"ﬁle", "FILE", false}, {"Software", "SOFTWARE", true},
        {"ключ", "КЛЮЧ", true},   {"Ǆa", "ǆA", true},     {"😀x", "😀X", true},
    };
    for (const auto& c : cases) {
        const QString a = QString::fromUtf8(c.a);
        const QString b = QString::fromUtf8(c.b);
        ASSERT_EQ(write("Fold\\" + a, a, "from a"), "1") << c.a;
        ASSERT_EQ(write("Fold\\" + b, b, "from b"), "1") << c.b;
        // When both spellings match, the second write landed on the same key and value, so a reads
        // "from b". When they do not, b's value is unknown under a's key and reads "".
        EXPECT_EQ(read("Fold\\" + a, a), c.same ? "from b" : "from a") << c.a << " / " << c.b;
        EXPECT_EQ(read("Fold\\" + a, b), c.same ? "from b" : "") << c.a << " / " << c.b;
        ASSERT_EQ(delKey("Fold", a), "1");
        // Deleting Fold\a removes b's key too only when both spellings name the same key.
        EXPECT_EQ(read("Fold\\" + b, b), c.same ? "" : "from b") << c.a << " / " << c.b;
        ASSERT_EQ(delKey("Fold", b), "1");
    }
}

TEST_F(RegistryTest, NonStringValueReadsEmpty)
{
    // A second handle on the same file plants value types that reg_Write cannot produce.
    RegistryStore store(storePath);
    store.writeValue({"Software", "Pos"}, "Count",
                     {RegistryType::DWord, QByteArray("\x07\0\0\0", 4)});
    store.writeValue({"Software", "Pos"}, "Path", {RegistryType::ExpandString, "%HOME%/x"});
    EXPECT_EQ(read("Software\\Pos", "Count"), "");
    EXPECT_EQ(read("Software\\Pos", "Path"), "%HOME%/x") << "returned as stored, unexpanded";
    EXPECT_EQ(write("Software\\Pos", "Count", "7"), "1") << "a string replaces it";
    EXPECT_EQ(read("Software\\Pos", "Count"), "7");
}

TEST_F(RegistryTest, InvalidKeyPathsCannotBeOpened)
{
    // An empty path segment from a doubled backslash, or a trailing backslash, makes the key
    // unopenable, so the command answers "".
    EXPECT_EQ(write("Software\\\\Pos", "n", "v"), "");
    EXPECT_EQ(write("Software\\Pos\\", "n", "v"), "");
    EXPECT_EQ(read("Software\\\\Pos", "n"), "");
    EXPECT_EQ(del("Software\\\\Pos", "n"), "");
}

TEST_F(RegistryTest, DeleteValue)
{
    ASSERT_EQ(write("Software\\Pos", "a", "1"), "1");
    ASSERT_EQ(write("Software\\Pos", "b", "2"), "1");
    EXPECT_EQ(del("software\\pos", "A"), "1");
    EXPECT_EQ(read("Software\\Pos", "a"), "");
    EXPECT_EQ(read("Software\\Pos", "b"), "2");
    // Deleting an absent value in an existing key still answers "1"; only a key that cannot be
    // opened gives "".
    EXPECT_EQ(del("Software\\Pos", "never written"), "1");
    EXPECT_EQ(del("Software\\Missing", "a"), "") << "the key does not open";
}

TEST_F(RegistryTest, DeleteKeyIsRecursive)
{
    ASSERT_EQ(write("Software\\Pos\\Shop\\Till1", "n", "1"), "1");
    ASSERT_EQ(write("Software\\Pos\\Shop\\Till1\\Deep", "n", "2"), "1");
    ASSERT_EQ(write("Software\\Pos\\Shop", "n", "3"), "1");
    // These siblings start with "Shop". Together they check that recursive deletion reaches only
    // Shop and its descendants; ']' is the ASCII character right after '\\'.
    ASSERT_EQ(write("Software\\Pos\\ShopB", "n", "sibling with the same prefix"), "1");
    ASSERT_EQ(write("Software\\Pos\\Shop]", "n", "sibling after the range"), "1");
    ASSERT_EQ(write("Software\\Pos", "n", "parent"), "1");

    EXPECT_EQ(delKey("Software\\Pos", "SHOP"), "1");
    EXPECT_EQ(read("Software\\Pos\\Shop", "n"), "");
    EXPECT_EQ(read("Software\\Pos\\Shop\\Till1", "n"), "");
    EXPECT_EQ(read("Software\\Pos\\Shop\\Till1\\Deep", "n"), "");
    EXPECT_EQ(del("Software\\Pos\\Shop\\Till1", "n"), "") << "the subkeys are gone too";
    EXPECT_EQ(read("Software\\Pos\\ShopB", "n"), "sibling with the same prefix");
    EXPECT_EQ(read("Software\\Pos\\Shop]", "n"), "sibling after the range");
    EXPECT_EQ(read("Software\\Pos", "n"), "parent");

    EXPECT_EQ(delKey("Software\\Pos", "Never"), "1") << "a missing subkey";
    EXPECT_EQ(delKey("Software\\Missing", "Shop"), "") << "the key does not open";
    EXPECT_EQ(write("A\\B\\C", "n", "1"), "1");
    // Only the last segment, C, is removed, so B still opens and del on it answers "1".
    EXPECT_EQ(delKey("A", "B\\C"), "1") << "a subkey path";
    EXPECT_EQ(read("A\\B\\C", "n"), "");
    EXPECT_EQ(del("A\\B", "n"), "1") << "B stays";
}

TEST_F(RegistryTest, EmptySubKeyDeletesNothing)
{
    ASSERT_EQ(write("Software\\Pos", "n", "kept"), "1");
    // An empty subkey is refused with "-1", even with an empty key, and nothing is deleted.
    EXPECT_EQ(delKey("Software", ""), "-1");
    EXPECT_EQ(delKey("", ""), "-1");
    EXPECT_EQ(read("Software\\Pos", "n"), "kept");
}

TEST_F(RegistryTest, UnopenableStoreAnswersEmpty)
{
    // This is set after SetUp but before any command, so the first command resolves it. /dev/null
    // is not a directory, so no store can be created under it.
    qputenv("POSSHELL_REGISTRY", "/dev/null/registry.db");
    EXPECT_EQ(write("Software", "n", "v"), "");
    EXPECT_EQ(read("Software", "n"), "");
    EXPECT_EQ(del("Software", "n"), "");
    EXPECT_EQ(delKey("Software", "x"), "");
}

// With a variable field, the answer goes to that variable and the last script is empty.
TEST_F(RegistryTest, AnswersWithoutReturnRunAnEmptyTemplate)
{
    ASSERT_EQ(write("Software", "n", "v"), "1");
    page.scripts.clear();
    channel.handle("cmd=reg_Read\r\nkey=Software\r\nname=n\r\nvariable=r\r\n");
    EXPECT_EQ(page.variable("r"), "v");
    EXPECT_EQ(page.scripts.last(), "");
}

// Both child processes inherit POSSHELL_REGISTRY from the fixture, so they write the test's store
// at the same time. Each must write Count distinct values with none lost.
TEST_F(RegistryTest, TwoProcessesWritingAtOnce)
{
    constexpr int Count = 100;
    QProcess a;
    QProcess b;
    a.start(REGISTRY_WRITER, {"a", QString::number(Count)});
    b.start(REGISTRY_WRITER, {"b", QString::number(Count)});
    ASSERT_TRUE(a.waitForFinished(60000));
    ASSERT_TRUE(b.waitForFinished(60000));
    EXPECT_EQ(a.exitCode(), 0) << a.readAllStandardError().toStdString();
    EXPECT_EQ(b.exitCode(), 0) << b.readAllStandardError().toStdString();
    RegistryStore store(storePath);
    for (const char* tag : {"a", "b"}) {
        for (int i = 0; i < Count; ++i) {
            const auto v = store.readValue({"Software", "Shared"}, tag + QString("_%1").arg(i));
            ASSERT_TRUE(v.has_value()) << tag << i;
            EXPECT_EQ(v->data, QByteArray("value ") + QByteArray::number(i));
        }
    }
    // "last" is rewritten after every write, so it must end as the final tag of whichever writer
    // finished last, "a99" or "b99".
    const QString last = QString::fromUtf8(store.readValue({"Software", "Shared"}, "last")->data);
    EXPECT_TRUE(last == QString("a%1").arg(Count - 1) || last == QString("b%1").arg(Count - 1))
        << last.toStdString();
}

// The rename moves the directory under an open handle. The later write lands in the moved file,
// which a fresh RegistryStore then reads.
TEST_F(RegistryTest, StoreStaysOpenBetweenCommands)
{
    ASSERT_EQ(write("Software\\Pos", "Shop", "A1"), "1");
    // The commands keep the file they opened: moved away, it still answers.
    ASSERT_TRUE(QDir().rename(dir.filePath("store"), dir.filePath("moved")));
    EXPECT_EQ(read("Software\\Pos", "Shop"), "A1");
    EXPECT_EQ(write("Software\\Pos", "Till", "2"), "1");
    RegistryStore moved(dir.filePath("moved/registry.db"));
    EXPECT_EQ(moved.readValue({"Software", "Pos"}, "Till")->data, "2");
}

// Another process holding the write lock: a write answers "-1" after a short wait instead of
// freezing the till, and reads go on.
TEST_F(RegistryTest, HeldWriteLockFailsSoon)
{
    ASSERT_EQ(write("Software\\Pos", "Shop", "A1"), "1");
    // BEGIN IMMEDIATE makes this separate connection take and keep the write lock until the
    // ROLLBACK below.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(storePath.toUtf8().constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(write("Software\\Pos", "Shop", "B2"), "-1");
    // Generous for a loaded machine; the wait used to be ten seconds per write.
    EXPECT_LT(t.elapsed(), 5000);
    // Reads are not blocked by the held write lock and still see the last committed value.
    EXPECT_EQ(read("Software\\Pos", "Shop"), "A1");
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // Once the other connection has released its lock, the same write succeeds.
    EXPECT_EQ(write("Software\\Pos", "Shop", "B2"), "1");
    EXPECT_EQ(read("Software\\Pos", "Shop"), "B2");
}

// The variable is returned as is. When it is unset, the default path ends in /registry.db.
TEST(RegistryPath, DefaultPathFollowsTheEnvironment)
{
    qputenv("POSSHELL_REGISTRY", "/tmp/some/where.db");
    EXPECT_EQ(RegistryStore::defaultPath(), "/tmp/some/where.db");
    qunsetenv("POSSHELL_REGISTRY");
    EXPECT_TRUE(RegistryStore::defaultPath().endsWith("/registry.db"));
}

// The machine's folder is used only when it is there and writable; it is never made, so a shell
// run first as root cannot leave a root-owned store that every till user then fails to write.
TEST(RegistryPath, TheMachineFolderIsUsedOnlyWhenItExistsAndIsWritable)
{
    // choosePath takes the machine folder only when it is an existing, writable directory;
    // otherwise it takes the user folder. The check after the first call confirms the machine
    // folder is not created.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString machine = dir.filePath(QStringLiteral("machine"));
    const QString user = dir.filePath(QStringLiteral("user"));
    EXPECT_EQ(RegistryStore::choosePath(machine, user), user + "/registry.db");
    EXPECT_FALSE(QFileInfo::exists(machine));
    QFile notFolder(machine);
    ASSERT_TRUE(notFolder.open(QIODevice::WriteOnly));
    notFolder.close();
    EXPECT_EQ(RegistryStore::choosePath(machine, user), user + "/registry.db");
    ASSERT_TRUE(QFile::remove(machine));
    ASSERT_TRUE(QDir().mkdir(machine));
    EXPECT_EQ(RegistryStore::choosePath(machine, user), machine + "/registry.db");
    // Root bypasses permission bits, so the unwritable case is only checked for other users.
    if (geteuid() != 0) {
        ASSERT_TRUE(QFile::setPermissions(machine, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        EXPECT_EQ(RegistryStore::choosePath(machine, user), user + "/registry.db");
        // Write permission is restored so that QTemporaryDir can remove the folder.
        QFile::setPermissions(machine, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner);
    }
}

} // namespace
} // namespace posshell::system
