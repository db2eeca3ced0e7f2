/*
 * Checks how DriveTable maps page paths written the Windows way to local paths. Drive C defaults
 * to drive_c under the home folder. Letters listed in the drives section of pos.ini use the folder
 * given there, resolved against the home folder when relative. Other letters fall back to a drive_
 * folder named by the lowercase letter. Paths without a drive pass through, and UNC forms throw
 * PathError. It also checks the order in which userFolder picks its folder from the environment.
 */
#include "platform/inifile.h"
#include "platform/paths.h"
#include "platform/windows_paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace posshell::platform;

namespace {

// Each test gets a fresh temporary folder as home, with pos.ini inside it.
class WindowsPaths : public ::testing::Test {
protected:
    QString home() const { return dir.path(); }
    QString posIni() const { return dir.filePath(QStringLiteral("pos.ini")); }
    QTemporaryDir dir;
};

TEST_F(WindowsPaths, TableOfPagePaths)
{
    // D is given an absolute folder; e is given a relative one with a trailing slash, which is not
    // doubled when joined.
    ASSERT_TRUE(IniFile(posIni()).writeString(DrivesSection, QStringLiteral("D"),
                                              QStringLiteral("/srv/pos/d")));
    ASSERT_TRUE(IniFile(posIni()).writeString(DrivesSection, QStringLiteral("e"),
                                              QStringLiteral("disks/e/")));
    // The table is built after pos.ini is written, so it sees both entries.
    const DriveTable drives(home(), posIni());
    const QString c = home() + QStringLiteral("/drive_c");
    // As the cases show, the letter matches in any case, and "C:pos" with no separator maps like
    // "C:\pos". "..", "." and doubled separators are folded, and ".." never climbs above the drive
    // folder. A leading backslash means drive C. A relative path has its backslashes turned into
    // slashes. A path starting with '/' is kept exactly, backslashes and ".." included.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("C:\\pos\\t.ini"), c + QStringLiteral("/pos/t.ini")},
        {QStringLiteral("c:/pos/t.ini"), c + QStringLiteral("/pos/t.ini")},
        {QStringLiteral("C:\\POS\\收银\\a b.ini"), c + QStringLiteral("/POS/收银/a b.ini")},
        {QStringLiteral("C:pos\\t.ini"), c + QStringLiteral("/pos/t.ini")},
        {QStringLiteral("C:\\"), c},
        {QStringLiteral("C:"), c},
        {QStringLiteral("C:\\pos\\\\.\\x\\..\\t.ini"), c + QStringLiteral("/pos/t.ini")},
        {QStringLiteral("C:\\..\\..\\etc\\passwd"), c + QStringLiteral("/etc/passwd")},
        {QStringLiteral("\\pos\\t.ini"), c + QStringLiteral("/pos/t.ini")},
        {QStringLiteral("D:\\data\\a.db"), QStringLiteral("/srv/pos/d/data/a.db")},
        {QStringLiteral("e:\\x.txt"), home() + QStringLiteral("/disks/e/x.txt")},
        {QStringLiteral("z:\\x"), home() + QStringLiteral("/drive_z/x")},
        {QStringLiteral("data\\a.db"), QStringLiteral("data/a.db")},
        {QStringLiteral("a.db"), QStringLiteral("a.db")},
        {QStringLiteral(":memory:"), QStringLiteral(":memory:")},
        {QStringLiteral("/var/lib/pos/a\\b.db"), QStringLiteral("/var/lib/pos/a\\b.db")},
        {QStringLiteral("/var/lib/../pos"), QStringLiteral("/var/lib/../pos")},
        {QString(), QString()},
    };
    // The page path is printed with a failing case.
    for (const auto& [page, local] : cases)
        EXPECT_EQ(drives.map(page), local) << page.toStdString();
}

TEST_F(WindowsPaths, UncPathsFailClearly)
{
    const DriveTable drives(home(), posIni());
    // A mixed "\/" start and a bare pair of backslashes also count as UNC.
    for (const char* unc : {"\\\\host\\share\\x.ini", "\\\\?\\C:\\x.ini", "\\/host/x", "\\\\"}) {
        try {
            drives.map(QString::fromUtf8(unc));
            ADD_FAILURE() << unc << " was mapped";
        } catch (const PathError& e) {
            // The message must name UNC, so the reason is plain to whoever reads it.
            EXPECT_NE(std::string(e.what()).find("UNC"), std::string::npos) << e.what();
        }
    }
}

TEST_F(WindowsPaths, DefaultDriveFolderIsMadeOnUseButASetOneIsNot)
{
    const QString missing = dir.filePath(QStringLiteral("not-mounted"));
    ASSERT_TRUE(IniFile(posIni()).writeString(DrivesSection, QStringLiteral("F"), missing));
    const DriveTable drives(home(), posIni());
    // Building the table makes no folders.
    EXPECT_FALSE(QDir(dir.filePath(QStringLiteral("drive_c"))).exists());
    // Mapping a C path creates drive_c itself but none of the folders inside the mapped path.
    drives.map(QStringLiteral("C:\\pos\\t.ini"));
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("drive_c"))).exists());
    EXPECT_FALSE(QDir(dir.filePath(QStringLiteral("drive_c/pos"))).exists());
    // A folder set in pos.ini is mapped even though it is missing, and it is never created.
    EXPECT_EQ(drives.map(QStringLiteral("F:\\x")), missing + QStringLiteral("/x"));
    EXPECT_FALSE(QDir(missing).exists());
    // A character that is not a drive letter has no root.
    EXPECT_EQ(drives.root(QLatin1Char('1')), QString());
}

TEST_F(WindowsPaths, ProgramTableFollowsTheProgramFolder)
{
    // mapPagePath takes its table from POSSHELL_HOME; the variable is unset afterwards so later
    // tests do not see it.
    qputenv("POSSHELL_HOME", QFile::encodeName(home()));
    EXPECT_EQ(mapPagePath(QStringLiteral("C:\\a.ini")), home() + QStringLiteral("/drive_c/a.ini"));
    qunsetenv("POSSHELL_HOME");
}

TEST(UserFolder, FromTheOwnVariableElseXdgStateElseHome)
{
    // A null pointer means the variable is unset, while an empty string means it is set but empty.
    struct Case {
        const char* own;
        const char* xdg;
        QString expected;
    };
    // POSSHELL_STATE_DIR is used as is. Empty counts as unset. An absolute XDG_STATE_HOME gets
    // posshell appended without a doubled slash. A relative one is ignored in favour of the home
    // default.
    const Case cases[] = {
        {"/srv/till/state", "/x/state", QStringLiteral("/srv/till/state")},
        {"", "/x/state", QStringLiteral("/x/state/posshell")},
        {nullptr, "/x/state/", QStringLiteral("/x/state/posshell")},
        {nullptr, "relative/state", QDir::homePath() + QStringLiteral("/.local/state/posshell")},
        {nullptr, nullptr, QDir::homePath() + QStringLiteral("/.local/state/posshell")},
    };
    // isNull tells an unset variable from an empty one, so both are restored exactly at the end.
    const QByteArray savedOwn = qgetenv("POSSHELL_STATE_DIR");
    const QByteArray savedXdg = qgetenv("XDG_STATE_HOME");
    for (const Case& c : cases) {
        c.own ? qputenv("POSSHELL_STATE_DIR", c.own) : qunsetenv("POSSHELL_STATE_DIR");
        c.xdg ? qputenv("XDG_STATE_HOME", c.xdg) : qunsetenv("XDG_STATE_HOME");
        EXPECT_EQ(userFolder(), c.expected)
            << (c.own ? c.own : "-") << " " << (c.xdg ? c.xdg : "-");
    }
    savedOwn.isNull() ? qunsetenv("POSSHELL_STATE_DIR") : qputenv("POSSHELL_STATE_DIR", savedOwn);
    savedXdg.isNull() ? qunsetenv("XDG_STATE_HOME") : qputenv("XDG_STATE_HOME", savedXdg);
}

} // namespace
