/*
 * Runs every check against both ways of creating a new file, createNewFile and
 * createNewFileByTemporaryName, through one parameterized suite. Each test works in its own
 * QTemporaryDir. One test checks that the whole content is written with a mode set by the umask.
 * Another checks that an existing file or a dangling link at the path yields Exists and nothing is
 * touched. The last checks that system failures surface as std::system_error carrying the errno
 * and leave the folder empty.
 */
#include "platform/new_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <system_error>

#include <sys/stat.h>

using namespace posshell::platform;

namespace {

// Returns a marker text instead of empty bytes when the file cannot be opened, so a missing file
// never compares equal to an empty one.
QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Both ways: an unnamed file (most file systems), a hidden temporary name (the others).
using Create = NewFile (*)(const QString&, const QByteArray&);
// The test parameter is a pointer to one of the two creation functions, both with the same
// signature.
class NewFileTest : public ::testing::TestWithParam<Create> {
protected:
    // Test bodies call this and never name a creation function, so the same body checks both ways.
    NewFile createNewFile(const QString& path, const QByteArray& bytes)
    {
        return GetParam()(path, bytes);
    }
};
// Two values are listed, so each TEST_P below runs once for each way.
INSTANTIATE_TEST_SUITE_P(Ways, NewFileTest,
                         ::testing::Values(&posshell::platform::createNewFile,
                                           &createNewFileByTemporaryName));

TEST_P(NewFileTest, CreatesWholeFileWithUmaskModeAndLeavesNothingElse)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.txt"));
    // 3 MiB plus 7 bytes, so a lost or truncated tail shows up as a content mismatch.
    const QByteArray big(3 * 1024 * 1024 + 7, 'x');
    // The umask is set only around the creating call and restored right after it; the expected
    // 0644 at the stat check is 0666 with the 022 bits cleared.
    const mode_t old = ::umask(022);
    EXPECT_EQ(createNewFile(path, big), NewFile::Created);
    ::umask(old);
    EXPECT_EQ(bytesOf(path), big);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Hidden names are listed too, so a leftover temporary name would fail here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("a.txt")});
    // Empty content still creates the file.
    EXPECT_EQ(createNewFile(dir.filePath(QStringLiteral("empty")), {}), NewFile::Created);
    EXPECT_EQ(bytesOf(dir.filePath(QStringLiteral("empty"))), QByteArray());
}

TEST_P(NewFileTest, NeverReplacesAnythingAtThePath)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("old.txt"));
    ASSERT_EQ(createNewFile(file, "old"), NewFile::Created);
    EXPECT_EQ(createNewFile(file, "new"), NewFile::Exists);
    EXPECT_EQ(bytesOf(file), QByteArray("old"));
    const QString dangling = dir.filePath(QStringLiteral("link"));
    // The link's target does not exist, so only a call that refuses to follow links leaves
    // "nowhere" uncreated.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("nowhere")), dangling));
    EXPECT_EQ(createNewFile(dangling, "x"), NewFile::Exists);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("nowhere"))));
    // Two entries remain, old.txt and the link itself.
    EXPECT_EQ(QDir(dir.path())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System)
                  .size(),
              2);
}

TEST_P(NewFileTest, FailsWithTheSystemsReasonAndLeavesNothing)
{
    QTemporaryDir dir;
    try {
        createNewFile(dir.filePath(QStringLiteral("no/such/folder/x")), "x");
        ADD_FAILURE() << "created in a missing folder";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
    }
    // Root is not held back by folder permissions, so the read-only case runs only for other
    // users.
    if (::geteuid() != 0) {
        const QString ro = dir.filePath(QStringLiteral("ro"));
        QDir().mkpath(ro);
        // Owner may read and enter the folder but not write, so creating inside it must fail.
        QFile::setPermissions(ro, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        EXPECT_THROW(createNewFile(ro + QStringLiteral("/x"), "x"), std::system_error);
        EXPECT_TRUE(QDir(ro).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }
}

} // namespace
