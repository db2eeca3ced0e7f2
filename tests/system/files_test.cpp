// "读取文件" and "写入文件" through the console channel.

#include "platform/textcodec.h"
#include "support/recording_page.h"
#include "support/test_environment.h"
#include "system/files.h"
#include "system/module.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <ostream>

// GoogleTest finds PrintTo by argument-dependent lookup, so it sits in Qt's namespace to make
// failed QString comparisons print as text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace posshell::system {
namespace {

class FilesTest : public ::testing::Test {
protected:
    // Errors the channel reports are collected in errors, so a test can tell a reported failure
    // from an answer on the page.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        env.bind(module, channel, dialogs, page);
        channel.setErrorReporter([this](const QString& text) { errors << text; });
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    void put(const QString& name, const QByteArray& bytes)
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray bytesOf(const QString& name) const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // Clearing scripts first means variable and lastTemplate see only this command. The answer is
    // read from qv_temp_var, which replaces [val] in the return template.
    QString readFile(const QString& file)
    {
        page.scripts.clear();
        channel.handle("cmd=读取文件\r\nfile=" + file + "\r\nreturn=got([val])\r\n");
        return page.variable("qv_temp_var");
    }
    // There is no return key here, yet the answer is still read from qv_temp_var.
    QString writeFile(const QString& file, const QString& content)
    {
        page.scripts.clear();
        channel.handle("cmd=写入文件\r\nfile=" + file + "\r\ncontent=" + content + "\r\n");
        return page.variable("qv_temp_var");
    }

    QTemporaryDir dir;
    test::RecordingPage page;
    bridge::ConsoleChannel channel{page};
    bridge::DialogChannel dialogs{page};
    test::TestEnvironment env;
    Module module;
    QStringList errors;
};

TEST_F(FilesTest, ReadTakesTheBytesAsGbk)
{
    put("gbk.txt", platform::toGbk("中文\r\n第二行"));
    put("utf8.txt", QString("中文").toUtf8());
    // A UTF-8 byte-order mark is not stripped; it is decoded as GBK with the rest.
    put("bom.txt", QByteArray("\xEF\xBB\xBF") + "x");
    put("empty.txt", {});
    EXPECT_EQ(readFile(path("gbk.txt")), "中文\r\n第二行");
    EXPECT_EQ(page.lastTemplate(), "got(qv_temp_var)");
    EXPECT_EQ(readFile(path("utf8.txt")), platform::fromGbk(QString("中文").toUtf8()))
        << "UTF-8 is not recognised: the page gets what GBK makes of the bytes";
    EXPECT_NE(readFile(path("utf8.txt")), "中文");
    EXPECT_EQ(readFile(path("bom.txt")), platform::fromGbk("\xEF\xBB\xBFx"));
    EXPECT_EQ(readFile(path("empty.txt")), "");
    EXPECT_EQ(page.lastTemplate(), "got(qv_temp_var)") << "an empty file still answers";
    EXPECT_EQ(readFile(path("missing.txt")), "file does not exist");
    // A folder is answered like a missing file, on the page and not through the reporter.
    EXPECT_EQ(readFile(dir.path()), "file does not exist") << "a folder is not a file";
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(FilesTest, UnreadableFileReachesTheErrorReporter)
{
    // A socket exists as a file but no one, root included, can open it for reading.
    const QByteArray sock = QFile::encodeName(path("till.sock"));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(static_cast<size_t>(sock.size()), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sock.constData(), sock.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A pipe nobody writes to: opening it would wait for ever.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("till.fifo")).constData(), 0644), 0);

    // Each special file must give no page script and exactly one reported error that names it.
    for (const QString name : {"till.sock", "till.fifo"}) {
        errors.clear();
        page.scripts.clear();
        channel.handle("cmd=读取文件\r\nfile=" + path(name) + "\r\nreturn=got([val])\r\n");
        EXPECT_TRUE(page.scripts.isEmpty()) << "no answer for " << name.toStdString();
        ASSERT_EQ(errors.size(), 1) << name.toStdString();
        EXPECT_TRUE(errors.front().contains(name));
    }
    ::close(fd);
}

TEST_F(FilesTest, WriteCreatesANewGbkFile)
{
    // #13 and #10 in content become CR and LF.
    EXPECT_EQ(writeFile(path("new.txt"), "第一行#13#10a=b#10end"), "success");
    EXPECT_EQ(bytesOf("new.txt"), platform::toGbk("第一行\r\na=b\nend"))
        << "no byte-order mark, no line end added, \"=\" kept";
    EXPECT_EQ(writeFile(path("empty.txt"), ""), "success");
    EXPECT_EQ(bytesOf("empty.txt"), QByteArray());
    // A character GBK cannot hold is written as ?.
    EXPECT_EQ(writeFile(path("emoji.txt"), "a😀b"), "success");
    EXPECT_EQ(bytesOf("emoji.txt"), QByteArray("a?b")) << "GBK has no emoji";
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(FilesTest, WriteLeavesAnExistingFileAlone)
{
    put("old.txt", "old content");
    // An existing file is answered on the page, and its bytes stay unchanged.
    EXPECT_EQ(writeFile(path("old.txt"), "new content"), "file already exists");
    EXPECT_EQ(bytesOf("old.txt"), QByteArray("old content"));
}

TEST_F(FilesTest, WriteFailuresReachTheErrorReporter)
{
    // A path under a missing folder and a path that is a folder both fail through the reporter,
    // with no page answer.
    for (const QString& target : {path("missing/folder/x.txt"), dir.path()}) {
        errors.clear();
        page.scripts.clear();
        channel.handle("cmd=写入文件\r\nfile=" + target + "\r\ncontent=x\r\n");
        EXPECT_TRUE(page.scripts.isEmpty()) << target.toStdString();
        EXPECT_EQ(errors.size(), 1) << target.toStdString();
    }
}

// The system cuts a path at a NUL: "a.txt\0.png" must not reach a.txt.
TEST_F(FilesTest, PathsWithNulAreRefused)
{
    put("there.txt", "secret");
    const QString nul(QChar(u'\0'));
    // Both commands carry a NUL inside the path; each must give one error, and the write must not
    // create the shortened name.
    for (const QString& message :
         {"cmd=读取文件\r\nfile=" + path("there.txt") + nul + ".png\r\nreturn=got([val])\r\n",
          "cmd=写入文件\r\nfile=" + path("cut.txt") + nul + ".png\r\ncontent=x\r\n"}) {
        errors.clear();
        page.scripts.clear();
        channel.handle(message);
        EXPECT_TRUE(page.scripts.isEmpty());
        EXPECT_EQ(errors.size(), 1);
    }
    EXPECT_FALSE(QFile::exists(path("cut.txt")));
}

TEST_F(FilesTest, WindowsPathsMapThroughTheDriveTable)
{
    // POSSHELL_HOME roots the drive table in the temporary folder, so C: maps to drive_c beneath
    // it.
    qputenv("POSSHELL_HOME", QFile::encodeName(dir.path()));
    ASSERT_TRUE(QDir().mkpath(path("drive_c/pos")));
    EXPECT_EQ(writeFile("C:\\pos\\w.txt", "甲"), "success");
    EXPECT_EQ(bytesOf("drive_c/pos/w.txt"), platform::toGbk("甲"));
    // The drive letter matches in either case.
    EXPECT_EQ(readFile("c:\\pos\\w.txt"), "甲");
    EXPECT_EQ(writeFile("C:\\pos\\w.txt", "乙"), "file already exists");
    EXPECT_TRUE(errors.isEmpty());
    page.scripts.clear();
    // A UNC path has no drive to map and is refused through the reporter.
    channel.handle("cmd=写入文件\r\nfile=\\\\host\\share\\x.txt\r\ncontent=x\r\n");
    EXPECT_TRUE(page.scripts.isEmpty());
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.front().contains("UNC")) << errors.front().toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"drive_c"}))
        << "nothing named with backslashes, no temporary file left";
    qunsetenv("POSSHELL_HOME");
}

} // namespace
} // namespace posshell::system
