// Every way the shell writes a file named from outside, against what may be planted at the
// target: a link to a file, a link to a folder on the way, a pipe, a device, a NUL in the name.
#include "platform/http_client.h"
#include "platform/inifile.h"
#include "platform/new_file.h"
#include "platform/safe_file.h"
#include "platform/windows_paths.h"

#include "http_peer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <system_error>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace posshell;
using namespace posshell::platform;

namespace {

QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void putFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

mode_t kindOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// One writer: writes "new" to path; true when it reports success.
struct Writer {
    const char* name;
    std::function<bool(const QString& path)> write;
};

std::vector<Writer> writers(test::HttpPeer& peer)
{
    peer.put("/new", "new");
    return {
        {"replaceFile", [](const QString& p) { return replaceFile(p, "new"); }},
        {"createNewFile",
         [](const QString& p) {
             try {
                 return createNewFile(p, "new") == NewFile::Created;
             } catch (const std::system_error&) {
                 return false;
             }
         }},
        {"IniFile::writeString",
         [](const QString& p) { return IniFile(p).writeString("s", "k", "new"); }},
        {"http::downloadToFile",
         [&peer](const QString& p) {
             http::Handle handle;
             http::Request request;
             request.url = peer.url("/new");
             http::FileTarget target;
             target.path = p;
             return http::downloadToFile(handle, request, target).ok;
         }},
    };
}

} // namespace

TEST(SafeFile, WritersRefuseWhatIsPlantedAtTheTarget)
{
    test::HttpPeer peer;
    for (const Writer& w : writers(peer)) {
        SCOPED_TRACE(w.name);
        QTemporaryDir dir;
        const QString root = dir.path();
        const QString outside = root + "/outside";
        QDir().mkpath(outside);
        putFile(outside + "/victim", "victim");
        const QString drive = root + "/drive_c";
        QDir().mkpath(drive);

        // A link to a file: the file it points to keeps its content, the link stays a link.
        const QString link = drive + "/planted.bin";
        ASSERT_EQ(::symlink(QFile::encodeName(outside + "/victim").constData(),
                            QFile::encodeName(link).constData()),
                  0);
        EXPECT_FALSE(w.write(link));
        EXPECT_EQ(bytesOf(outside + "/victim"), "victim");
        EXPECT_EQ(kindOf(link), S_IFLNK);

        // A link to a folder on the way: nothing is written outside.
        const QString linkDir = drive + "/linkdir";
        ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                            QFile::encodeName(linkDir).constData()),
                  0);
        EXPECT_FALSE(w.write(linkDir + "/through.bin"));
        EXPECT_FALSE(QFile::exists(outside + "/through.bin"));

        // A pipe: still a pipe (and nobody waited for a reader).
        const QString fifo = drive + "/pipe";
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        EXPECT_FALSE(w.write(fifo));
        EXPECT_EQ(kindOf(fifo), S_IFIFO);

        // A device: as root a rename would replace it with a regular file. As root the test
        // makes a node of its own (the kernel's "full" device), so that a fault costs no
        // /dev/full of the machine; other users cannot replace /dev/full anyway.
        const QString device = geteuid() == 0 ? drive + "/full" : QStringLiteral("/dev/full");
        if (geteuid() == 0) {
            ASSERT_EQ(::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0600, makedev(1, 7)),
                      0);
        }
        EXPECT_FALSE(w.write(device));
        EXPECT_EQ(kindOf(device), S_IFCHR);

        // A NUL in the name: the part before it is not written either.
        EXPECT_FALSE(w.write(drive + QStringLiteral("/nul") + QChar(u'\0') + ".bin"));
        EXPECT_FALSE(QFile::exists(drive + "/nul"));

        // No temporary file is left behind anywhere.
        QStringList left = QDir(drive).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                 QDir::NoDotAndDotDot);
        left.removeAll("full");
        EXPECT_EQ(left, QStringList({"linkdir", "pipe", "planted.bin"}));

        // A plain path still works.
        EXPECT_TRUE(w.write(drive + "/plain.txt"));
        EXPECT_TRUE(bytesOf(drive + "/plain.txt").contains("new"));
    }
}

TEST(SafeFile, ReplacingKeepsTheOldFileUntilCommitAndItsMode)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.txt");
    putFile(path, "old");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    {
        ReplacingFile file(path);
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write("new"));
        EXPECT_EQ(bytesOf(path), "old");
        // Dropped without commit: nothing changes, nothing is left.
    }
    EXPECT_EQ(bytesOf(path), "old");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.txt"});
    ASSERT_TRUE(replaceFile(path, "new"));
    EXPECT_EQ(bytesOf(path), "new");
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(SafeFile, MissingFoldersAreMadeOnlyWhenAsked)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a/b/c.txt");
    EXPECT_FALSE(replaceFile(path, "x"));
    EXPECT_TRUE(replaceFile(path, "x", nullptr, true));
    EXPECT_EQ(bytesOf(path), "x");
}

TEST(SafeFile, PagePathsWithNulAreRefusedWhenMapped)
{
    QTemporaryDir dir;
    const DriveTable drives(dir.path(), dir.filePath("pos.ini"));
    for (const QString& p :
         {QStringLiteral("C:\\nul") + QChar(u'\0') + "0.bin",
          QStringLiteral("/tmp/a") + QChar(u'\0') + "b", QStringLiteral("rel") + QChar(u'\0')}) {
        EXPECT_THROW(drives.map(p), PathError);
    }
    // A drive folder from pos.ini that brings a NUL in is refused after mapping.
    QFile ini(dir.filePath("pos.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[drives]\r\nd=" + QFile::encodeName(dir.path()) + QByteArray("/d\0x\r\n", 7));
    ini.close();
    EXPECT_THROW(drives.map("D:\\a.txt"), PathError);
}
