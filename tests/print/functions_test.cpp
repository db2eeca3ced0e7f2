/*
 * Tests the receipt text helpers: Chinese capital money wording, byte-counted slicing where a
 * Chinese character counts as two, substitution that rescans its own output under a growth bound,
 * extraction between two markers, prefixed IDs and QR code pictures written to a folder. Most
 * tests drive a table of cases through a helper and tag each failure with its input.
 */
#include "print/functions.h"

#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace posshell::print;

TEST(Functions, MoneyCnTable)
{
    // Worked cases: 1001 reads 壹仟零壹元整, so the empty hundreds and tens collapse into one 零;
    // 100000000 keeps 零 before 元 because everything below the 亿 is zero; amounts ending in whole 角
    // or 元 close with 整, amounts with 分 do not.
    const std::pair<double, const char*> cases[] = {
        {0, "零元整"},
        {1, "壹元整"},
        {0.5, "伍角整"},
        {0.05, "伍分"},
        {10.5, "壹拾元伍角整"},
        {1001, "壹仟零壹元整"},
        {20000.2, "贰万元贰角整"},
        {100000, "壹拾万元整"},
        {100000000, "壹亿零元整"},
        {1000000.01, "壹佰万元零壹分"},
        {1234567.89, "壹佰贰拾叁万肆仟伍佰陆拾柒元捌角玖分"},
        {-12.3, "负壹拾贰元叁角整"},
    };
    for (const auto& [amount, want] : cases)
        EXPECT_EQ(MoneyCn(amount), QString::fromUtf8(want)) << amount;
}

TEST(Functions, ByteCountsOnMixedChineseAndAscii)
{
    // Counted in bytes the string is 7 long: 中 2, a 1, 文 2, b 1, c 1.
    const QString s = QStringLiteral("中a文bc");
    struct Case {
        int count;
        const char* left;
        const char* right;
    };
    // A count that would split a Chinese character stops before it: left 4 is 中a, because 文 would
    // need bytes 4 and 5, and right 3 is bc for the same reason; zero and negative counts give
    // empty text, counts at or past 7 give the whole string.
    const Case cases[] = {
        {0, "", ""},
        {-1, "", ""},
        {1, "", "c"},
        {2, "中", "bc"},
        {3, "中a", "bc"},
        {4, "中a", "文bc"},
        {5, "中a文", "a文bc"},
        {7, "中a文bc", "中a文bc"},
        {99, "中a文bc", "中a文bc"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(copy_left(s, c.count), QString::fromUtf8(c.left)) << c.count;
        EXPECT_EQ(copy_right(s, c.count), QString::fromUtf8(c.right)) << c.count;
    }
    // intTOcn: positions are bytes; Chinese characters take two.
    EXPECT_EQ(intTOcn(QStringLiteral("2024"), 3), QStringLiteral("贰"));
    // Positions count from 1: byte 3 of 2024 is its second 2 and byte 2 is 0, while 0 and a
    // position past the end give empty text.
    EXPECT_EQ(intTOcn(QStringLiteral("2024"), 2), QStringLiteral("零"));
    EXPECT_EQ(intTOcn(QStringLiteral("2024"), 5), QString());
    EXPECT_EQ(intTOcn(QStringLiteral("2024"), 0), QString());
    // 号 fills bytes 1 and 2, so the 6 sits at byte 3; byte 1 lands inside the Chinese character
    // and yields nothing.
    EXPECT_EQ(intTOcn(QStringLiteral("号6"), 3), QStringLiteral("陆"));
    EXPECT_EQ(intTOcn(QStringLiteral("号6"), 1), QString());
    EXPECT_EQ(intTOcn(QStringLiteral("x7"), 2), QStringLiteral("柒"));
}

TEST(Functions, TextFunctions)
{
    // ASCII letters and digits are dropped, while the space, Chinese punctuation and the
    // full-width ２ stay.
    EXPECT_EQ(DelIntOrZiMu(QStringLiteral("可乐Cola 330ml，２瓶")), QStringLiteral("可乐 ，２瓶"));
    // Each case is text, searched text, replacement, expected; aaa with aa to a goes aaa, then aa,
    // then a, and an empty search leaves the text unchanged.
    const std::tuple<const char*, const char*, const char*, const char*> replaceCases[] = {
        {"aaa", "aa", "a", "a"}, // the rescan replaces again
        {"a-b-c", "-", "/", "a/b/c"},
        {"abc", "", "x", "abc"},
        {"aXa", "a", "aa", "aaXaa"}, // replacement holds the searched text: once each
        {"总计总计", "总计", "合计", "合计合计"},
    };
    for (const auto& [text, from, to, want] : replaceCases)
        EXPECT_EQ(
            replacing(QString::fromUtf8(text), QString::fromUtf8(from), QString::fromUtf8(to)),
            QString::fromUtf8(want))
            << text;
    // A text over a million characters is still replaced throughout, and quickly.
    const QString big = QStringLiteral("a-").repeated(600000);
    EXPECT_EQ(replacing(big, QStringLiteral("-"), QStringLiteral("/")),
              QStringLiteral("a/").repeated(600000));
    // Each pass of xa to x removes one a, so reaching plain x takes 1.2 million rewrites, which
    // must not take quadratic time.
    EXPECT_EQ(replacing(QStringLiteral("x") + QString(1200000, QLatin1Char('a')),
                        QStringLiteral("xa"), QStringLiteral("x")),
              QStringLiteral("x"));
    // Rewriting that keeps growing (each "ab" becomes "bba", doubling the b's for every a)
    // stops at the bound instead of hanging the print job.
    const QString grows = QString(20, QLatin1Char('a')) + QLatin1Char('b');
    // Carried to the end, twenty a's before a b become 2^20 b's followed by 20 a's, 1,048,596
    // characters; the check only caps the size at 21 + 1,048,576 + 3.
    EXPECT_LE(replacing(grows, QStringLiteral("ab"), QStringLiteral("bba")).size(),
              grows.size() + (1 << 20) + 3);
    // In <<a>> no < follows the opening <<, so the result is empty; a missing end marker, an empty
    // span or a missing start marker also give empty text.
    const std::tuple<const char*, const char*, const char*, const char*> iniCases[] = {
        {"A[x]B", "[", "]", "x"},
        {"A[x]B", "[", "}", ""},
        {"A[]B", "[", "]", ""},
        {"nothing", "[", "]", ""},
        {"会员:张三;积分:12", "会员:", ";", "张三"},
        {"<<a>>", "<<", "<", ""},
    };
    for (const auto& [text, s, e, want] : iniCases)
        EXPECT_EQ(INI(QString::fromUtf8(text), QString::fromUtf8(s), QString::fromUtf8(e)),
                  QString::fromUtf8(want))
            << text;
}

TEST(Functions, CreateIdAndQrPicture)
{
    // The prefix is followed by 20 digits, the first six of which are today's date as yyMMdd.
    const QString id = Create_ID(QStringLiteral("NO"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^NO\\d{20}$")).match(id).hasMatch())
        << id.toStdString();
    EXPECT_EQ(id.mid(2, 6), QDateTime::currentDateTime().toString(QStringLiteral("yyMMdd")));
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("tmp_code/job1"));
    // The nested folder does not exist yet; CreateQRCode makes it and returns a path inside it to
    // a square BMP.
    const QString path = CreateQRCode(QStringLiteral("https://pay.example.cn/o/123"), folder);
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(path.startsWith(folder + QLatin1Char('/')));
    EXPECT_TRUE(path.endsWith(QLatin1String(".bmp")));
    QImage img(path, "BMP");
    EXPECT_FALSE(img.isNull());
    EXPECT_EQ(img.width(), img.height());
    // Empty text, text too long for a QR code and a folder that cannot be made all give an empty
    // path.
    EXPECT_EQ(CreateQRCode(QString(), folder), QString());
    EXPECT_EQ(CreateQRCode(QString(8000, QLatin1Char('x')), folder),
              QString()); // too long for a QR code
    // A folder that cannot be created: the empty text, no error.
    EXPECT_EQ(CreateQRCode(QStringLiteral("x"), QStringLiteral("/proc/nope/tmp_code")), QString());
}
