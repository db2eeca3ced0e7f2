#include "platform/inifile.h"
#include "platform/textcodec.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using posshell::platform::IniFile;
using posshell::platform::IniFileError;
using posshell::platform::toGbk;

namespace {

// Fixture for every test here: each test gets a fresh temporary folder, and files are written and
// read back as raw bytes so that encodings and line ends can be compared exactly. Names default to
// "t.ini".
class IniFileTest : public ::testing::Test {
protected:
    QString path(const QString& name = QStringLiteral("t.ini")) const { return dir.filePath(name); }
    void writeBytes(const QByteArray& bytes, const QString& name = QStringLiteral("t.ini"))
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Returns an empty array when the file can't be opened, so a missing file compares unequal to
    // any expected content.
    QByteArray readBytes(const QString& name = QStringLiteral("t.ini")) const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Removed with everything in it when the test ends, so no test sees another's files.
    QTemporaryDir dir;
};

TEST_F(IniFileTest, ReadsGbkFileWithChineseSectionsAndKeys)
{
    // The whole file, brackets and CR LF included, is encoded as GBK, so both the section and the
    // key must be matched after decoding.
    writeBytes(toGbk(QStringLiteral("[系统设置]\r\nurl=http://收银/pos.php\r\n调试模式=1\r\n")));
    IniFile ini(path());
    EXPECT_EQ(ini.readString(QStringLiteral("系统设置"), QStringLiteral("url")),
              QStringLiteral("http://收银/pos.php"));
    EXPECT_EQ(ini.readInt(QStringLiteral("系统设置"), QStringLiteral("调试模式"), 0), 1);
}

TEST_F(IniFileTest, ReadsUtf8FileAsUtf8WithOrWithoutBom)
{
    // The first file starts with the UTF-8 byte order mark; the second, "b.ini", has none, so both
    // kinds of detection are covered.
    writeBytes(QByteArray("\xEF\xBB\xBF") +
               QStringLiteral("[终端设置]\n终端号=收银台01\n").toUtf8());
    EXPECT_EQ(IniFile(path()).readString(QStringLiteral("终端设置"), QStringLiteral("终端号")),
              QStringLiteral("收银台01"));
    writeBytes(QStringLiteral("[终端设置]\n终端号=二号机\n").toUtf8(), QStringLiteral("b.ini"));
    EXPECT_EQ(IniFile(path(QStringLiteral("b.ini")))
                  .readString(QStringLiteral("终端设置"), QStringLiteral("终端号")),
              QStringLiteral("二号机"));
}

// One lookup case: the file's raw bytes, the section and key asked for as UTF-8, and the value
// expected back.
struct ReadCase {
    const char* content;
    const char* section;
    const char* key;
    const char* expected;
};

class IniReadCases : public IniFileTest, public ::testing::WithParamInterface<ReadCase> {};

// "dflt" is passed as the default so that a missing key or section can be told apart from a key
// that is present but empty.
TEST_P(IniReadCases, ReadsAsWindowsDoes)
{
    const ReadCase& c = GetParam();
    writeBytes(QByteArray(c.content));
    EXPECT_EQ(IniFile(path()).readString(QString::fromUtf8(c.section), QString::fromUtf8(c.key),
                                         QStringLiteral("dflt")),
              QString::fromUtf8(c.expected));
}

// Cases are named by their index. They also show that the first of two equal keys wins, that a
// line starting with ';' is skipped, that quotes around a value are removed, and that only the
// first '=' splits key from value.
INSTANTIATE_TEST_SUITE_P(
    Table, IniReadCases,
    ::testing::Values(ReadCase{"[A]\r\nkey=v\r\n", "a", "KEY", "v"},       // case-insensitive
                      ReadCase{"[ A ]\r\n key = v \r\n", "A", "key", "v"}, // blanks trimmed
                      ReadCase{"[A]\r\nkey=\r\n", "A", "key", ""},         // present but empty
                      ReadCase{"[A]\r\nother=1\r\n", "A", "key", "dflt"},  // missing key
                      ReadCase{"[B]\r\nkey=1\r\n", "A", "key", "dflt"},    // missing section
                      ReadCase{"[A]\r\nkey=\"quoted v\"\r\n", "A", "key", "quoted v"},
                      ReadCase{"[A]\r\nkey=a=b=c\r\n", "A", "key", "a=b=c"}, // '=' in value
                      ReadCase{"[A]\r\nkey=first\r\nkey=second\r\n", "A", "key", "first"},
                      ReadCase{"[A]\r\n;key=commented\r\n", "A", "key", "dflt"},
                      ReadCase{"[A]\nkey=lf only\n", "A", "key", "lf only"}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::to_string(info.index); });

// A file that doesn't exist throws nothing; both readString and readInt return the defaults given.
TEST_F(IniFileTest, MissingFileReadsDefault)
{
    IniFile ini(path(QStringLiteral("absent.ini")));
    EXPECT_EQ(ini.readString(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("d")),
              QStringLiteral("d"));
    EXPECT_EQ(ini.readInt(QStringLiteral("A"), QStringLiteral("k"), 7), 7);
}

TEST_F(IniFileTest, ReadIsCutAt2047Characters)
{
    // 5000 characters on disk; only the first 2047 come back.
    QByteArray longValue(5000, 'x');
    writeBytes("[A]\r\nk=" + longValue + "\r\n");
    EXPECT_EQ(IniFile(path()).readString(QStringLiteral("A"), QStringLiteral("k")).size(), 2047);
}

TEST_F(IniFileTest, ReadIntTakesLeadingDigitsOnly)
{
    // "12abc" gives 12, "-3" keeps its sign, and "abc" gives 0 rather than the default. Only the
    // empty value "d=" falls back to the default, 5.
    writeBytes("[A]\r\na=12abc\r\nb=abc\r\nc=-3\r\nd=\r\n");
    IniFile ini(path());
    EXPECT_EQ(ini.readInt(QStringLiteral("A"), QStringLiteral("a"), 0), 12);
    EXPECT_EQ(ini.readInt(QStringLiteral("A"), QStringLiteral("b"), 0), 0);
    EXPECT_EQ(ini.readInt(QStringLiteral("A"), QStringLiteral("c"), 0), -3);
    EXPECT_EQ(ini.readInt(QStringLiteral("A"), QStringLiteral("d"), 5), 5);
}

TEST_F(IniFileTest, WriteCreatesFileInGbkAndReadsBack)
{
    // The file doesn't exist yet; the write creates it in GBK with CR LF line ends, and the same
    // object reads the value straight back.
    IniFile ini(path());
    ASSERT_TRUE(ini.writeString(QStringLiteral("终端设置"), QStringLiteral("终端号"),
                                QStringLiteral("收银01")));
    EXPECT_EQ(readBytes(), toGbk(QStringLiteral("[终端设置]\r\n终端号=收银01\r\n")));
    EXPECT_EQ(ini.readString(QStringLiteral("终端设置"), QStringLiteral("终端号")),
              QStringLiteral("收银01"));
}

TEST_F(IniFileTest, WriteReplacesInPlaceAndKeepsOtherLines)
{
    // Section "A" is found although it is asked for as "a". The existing "Key=old" line is
    // rewritten as "key=new", spelled as the caller gave it. The new key "z" goes after the
    // section's last key, and the new section "[C]" is added at the end with an empty value. The
    // comment and section "[B]" stay as they were.
    writeBytes("; till settings\r\n[A]\r\nx=1\r\nKey=old\r\ny=2\r\n[B]\r\nkey=b\r\n");
    IniFile ini(path());
    ASSERT_TRUE(ini.writeString(QStringLiteral("a"), QStringLiteral("key"), QStringLiteral("new")));
    ASSERT_TRUE(ini.writeString(QStringLiteral("A"), QStringLiteral("z"), QStringLiteral("3")));
    ASSERT_TRUE(ini.writeString(QStringLiteral("C"), QStringLiteral("c"), QStringLiteral("")));
    EXPECT_EQ(readBytes(), QByteArray("; till settings\r\n[A]\r\nx=1\r\nkey=new\r\ny=2\r\nz=3\r\n"
                                      "[B]\r\nkey=b\r\n[C]\r\nc=\r\n"));
}

TEST_F(IniFileTest, WrittenValueReadsBackWhateverItsGbkBytesLookLike)
{
    // "值" is D6 B5 in GBK, also a well-formed UTF-8 sequence; "😀" has no GBK code. A file that
    // would come out as valid UTF-8, or an ASCII file given a character GBK lacks, is written as
    // UTF-8, so that the value reads back as written and the other lines keep theirs.
    const QByteArray ascii = "[A]\r\nx=1\r\n";
    const QByteArray gbk = toGbk(QStringLiteral("[A]\r\nx=收银\r\nk=中文\r\n"));
    const QByteArray gbkBecomingUtf8 = toGbk(QStringLiteral("[A]\r\nk=中文\r\nx=值\r\n"));
    // Read as GBK for the stray byte in the line the write replaces; the byte order mark must
    // not swallow the "[" of the section after it when the file turns into UTF-8.
    const QByteArray bomGbkBecomingUtf8("\xEF\xBB\xBF[A]\nk=\xC4\nx=1\n");
    // Each case gives a starting file, the value to write under "k", and what "x" must still read
    // as afterwards.
    const struct {
        const QByteArray& file;
        const char* value;
        const char* x; // the other key's value
    } cases[] = {
        {ascii, "v 值 1", "1"},          {ascii, "😀", "1"},
        {ascii, "收银01", "1"},          {gbk, "v 值 1", "收银"},
        {gbkBecomingUtf8, "值", "值"},   {gbkBecomingUtf8, "收银", "值"},
        {bomGbkBecomingUtf8, "值", "1"},
    };
    // Each round rewrites the file from scratch and uses a new IniFile, so no round depends on the
    // one before.
    for (const auto& c : cases) {
        writeBytes(c.file);
        IniFile ini(path());
        const QString value = QString::fromUtf8(c.value);
        ASSERT_TRUE(ini.writeString(QStringLiteral("A"), QStringLiteral("k"), value));
        EXPECT_EQ(ini.readString(QStringLiteral("A"), QStringLiteral("k")), value) << c.value;
        EXPECT_EQ(ini.readString(QStringLiteral("A"), QStringLiteral("x")), QString::fromUtf8(c.x))
            << c.value;
    }
}

TEST_F(IniFileTest, WriteKeepsUtf8FileUtf8)
{
    // A UTF-8 file without a byte order mark stays UTF-8 and keeps its LF line ends after the
    // write.
    writeBytes(QStringLiteral("[设置]\n名称=旧\n").toUtf8());
    IniFile ini(path());
    ASSERT_TRUE(
        ini.writeString(QStringLiteral("设置"), QStringLiteral("名称"), QStringLiteral("新")));
    EXPECT_EQ(readBytes(), QStringLiteral("[设置]\n名称=新\n").toUtf8());
}

// Notepad's "Unicode" and "Unicode big endian": UTF-16 with a byte order mark, read and
// written back in the same encoding; the other encodings are named too.
TEST_F(IniFileTest, ReadsAndWritesUtf16WithByteOrderMark)
{
    const QString text = QStringLiteral("[系统设置]\r\nurl=http://收银/pos\r\n调试模式=1\r\n");
    struct Case {
        const char* name;
        QByteArray bom;
        QStringConverter::Encoding encoding;
    };
    const Case cases[] = {{"UTF-16LE", "\xFF\xFE", QStringConverter::Utf16LE},
                          {"UTF-16BE", "\xFE\xFF", QStringConverter::Utf16BE}};
    // The file is the byte order mark followed by the text in that byte order. After a replaced
    // key and an added section, the whole file must equal the same mark and encoding of the
    // expected text.
    for (const Case& c : cases) {
        QStringEncoder encode(c.encoding);
        writeBytes(c.bom + QByteArray(encode(text)));
        IniFile ini(path());
        EXPECT_EQ(ini.encodingName(), QLatin1String(c.name));
        EXPECT_EQ(ini.readString(QStringLiteral("系统设置"), QStringLiteral("url")),
                  QStringLiteral("http://收银/pos"))
            << c.name;
        EXPECT_EQ(ini.readInt(QStringLiteral("系统设置"), QStringLiteral("调试模式"), 0), 1)
            << c.name;
        ASSERT_TRUE(ini.writeString(QStringLiteral("系统设置"), QStringLiteral("url"),
                                    QStringLiteral("http://新/")));
        ASSERT_TRUE(
            ini.writeString(QStringLiteral("页面"), QStringLiteral("键"), QStringLiteral("值")));
        const QString expected =
            QStringLiteral("[系统设置]\r\nurl=http://新/\r\n调试模式=1\r\n[页面]\r\n键=值\r\n");
        EXPECT_EQ(readBytes(), c.bom + QByteArray(encode(expected))) << c.name;
    }
    // Without a byte order mark, the same text in GBK and in UTF-8 is named by what its bytes
    // decode as.
    writeBytes(toGbk(QStringLiteral("[设置]\r\n名称=旧\r\n")));
    EXPECT_EQ(IniFile(path()).encodingName(), QStringLiteral("GBK"));
    writeBytes(QStringLiteral("[设置]\r\n名称=旧\r\n").toUtf8());
    EXPECT_EQ(IniFile(path()).encodingName(), QStringLiteral("UTF-8"));
}

TEST_F(IniFileTest, WriteRefusesTextThatWouldChangeTheFileStructure)
{
    // Each refused write would otherwise add a line or section: a line break in a value or key,
    // ']' in a section name, '=' in a key. All four return false, and the file's bytes are left as
    // they were.
    writeBytes("[A]\r\nk=1\r\n");
    IniFile ini(path());
    EXPECT_FALSE(ini.writeString(QStringLiteral("A"), QStringLiteral("k"),
                                 QStringLiteral("x\r\n[B]\r\nevil=1")));
    EXPECT_FALSE(ini.writeString(QStringLiteral("A"), QStringLiteral("k\nz"), QStringLiteral("1")));
    EXPECT_FALSE(ini.writeString(QStringLiteral("A]x"), QStringLiteral("k"), QStringLiteral("1")));
    EXPECT_FALSE(ini.writeString(QStringLiteral("A"), QStringLiteral("a=b"), QStringLiteral("1")));
    EXPECT_EQ(readBytes(), QByteArray("[A]\r\nk=1\r\n"));
}

TEST_F(IniFileTest, WriteToMissingFolderFails)
{
    // The folders along the path are not created, so the write fails.
    IniFile ini(dir.filePath(QStringLiteral("no/such/folder/x.ini")));
    EXPECT_FALSE(ini.writeString(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("1")));
}

TEST_F(IniFileTest, WriteIsSeenByANewReaderAtOnce)
{
    // The reader is built before any write, yet each value written is what it reads next, so reads
    // don't depend on what the file held when the reader was made.
    IniFile writer(path());
    IniFile reader(path());
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(
            writer.writeString(QStringLiteral("A"), QStringLiteral("n"), QString::number(i)));
        EXPECT_EQ(reader.readString(QStringLiteral("A"), QStringLiteral("n")), QString::number(i));
    }
}

TEST_F(IniFileTest, WriteChangesOnlyTheLineItWrites)
{
    // Not GBK ("\xFF\xFF"), a lone CR, a lone LF, CR LF, and no line end at the very end.
    const QByteArray before =
        QByteArray("; \xFF\xFF note\r[A]\nx=1\r\nk=old\rz=\xFF\n[B]\r\nq=\x81");
    writeBytes(before);
    IniFile ini(path());
    // Asking for "K" finds "k=old" and replaces that line with "K=" and the value in GBK. Every
    // other byte stays, including the invalid GBK bytes and the mix of line ends.
    ASSERT_TRUE(ini.writeString(QStringLiteral("A"), QStringLiteral("K"), QStringLiteral("新")));
    QByteArray expected = before;
    expected.replace("k=old", "K=" + toGbk(QStringLiteral("新")));
    EXPECT_EQ(readBytes(), expected);

    // "n" is new in "[A]", so it goes after "z=\xFF\n", the section's last key, using that line's
    // LF.
    ASSERT_TRUE(ini.writeString(QStringLiteral("A"), QStringLiteral("n"), QStringLiteral("2")));
    expected.replace("z=\xFF\n", "z=\xFF\nn=2\n"); // after the section's last key, its line end
    EXPECT_EQ(readBytes(), expected);

    // "q=\x81", the last line, has no line end, so the file's first line end, a lone CR, goes both
    // before and after "r=3".
    ASSERT_TRUE(ini.writeString(QStringLiteral("B"), QStringLiteral("r"), QStringLiteral("3")));
    expected += "\rr=3\r"; // the file's first line end where the last line had none
    EXPECT_EQ(readBytes(), expected);

    ASSERT_TRUE(ini.writeString(QStringLiteral("C"), QStringLiteral("s"), QStringLiteral("4")));
    expected += "[C]\rs=4\r";
    EXPECT_EQ(readBytes(), expected);
    // The key written as "K" reads back under "k" in section "a".
    EXPECT_EQ(ini.readString(QStringLiteral("a"), QStringLiteral("k")), QStringLiteral("新"));
}

TEST_F(IniFileTest, ReadsOnlyRegularFilesUpToTheCap)
{
    // Each of these is refused: a named pipe, a device, a file one byte over IniFile::MaxFileSize,
    // and a folder. Reading throws IniFileError, and writing returns false.
    const QString fifo = path(QStringLiteral("fifo.ini"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QFile big(path(QStringLiteral("big.ini")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(IniFile::MaxFileSize + 1)); // sparse: no disk used
    big.close();
    QDir().mkpath(path(QStringLiteral("folder.ini")));
    const QString refused[] = {fifo, QStringLiteral("/dev/zero"), big.fileName(),
                               path(QStringLiteral("folder.ini"))};
    for (const QString& file : refused) {
        IniFile ini(file);
        EXPECT_THROW(ini.readString(QStringLiteral("A"), QStringLiteral("k")), IniFileError)
            << file.toStdString();
        EXPECT_FALSE(ini.writeString(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("1")))
            << file.toStdString();
    }
    QFileInfo fifoInfo(fifo);
    // A failed write must not leave a regular file in the pipe's place, nor change the big file's
    // size.
    EXPECT_FALSE(fifoInfo.isFile()); // still the pipe: never replaced by a written file
    EXPECT_EQ(QFileInfo(big.fileName()).size(), IniFile::MaxFileSize + 1);

    // Padded out to exactly MaxFileSize, so the cap itself still reads: "[A]\nk=v\n" at its start
    // is found.
    QFile edge(path(QStringLiteral("edge.ini")));
    ASSERT_TRUE(edge.open(QIODevice::WriteOnly));
    edge.write("[A]\nk=v\n");
    edge.resize(IniFile::MaxFileSize);
    edge.close();
    EXPECT_EQ(IniFile(edge.fileName()).readString(QStringLiteral("A"), QStringLiteral("k")),
              QStringLiteral("v"));
}

} // namespace
