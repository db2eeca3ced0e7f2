/*
 * Checks the GBK conversions: a round trip, characters that GBK cannot hold, and broken input
 * bytes. It also checks isValidUtf8 against a table of good and bad sequences, and checks that
 * decodeUtf8OrGbk reads either encoding.
 */
#include "platform/textcodec.h"

#include <gtest/gtest.h>

using namespace posshell::platform;

TEST(TextCodec, GbkRoundTripOfChineseAndAscii)
{
    const QString text = QStringLiteral("收银台 POS-01：合计￥12.50");
    QByteArray gbk = toGbk(text);
    // Only the leading bytes are pinned to fixed values; the full text is checked by decoding
    // back.
    EXPECT_EQ(gbk.left(6), QByteArray("\xCA\xD5\xD2\xF8\xCC\xA8"));
    EXPECT_EQ(fromGbk(gbk), text);
}

TEST(TextCodec, CharactersOutsideGbkBecomeOneQuestionMarkEach)
{
    // The emoji is one character stored as two UTF-16 units, yet it yields a single '?'.
    EXPECT_EQ(toGbk(QStringLiteral("a😀b")), QByteArray("a?b"));
}

TEST(TextCodec, BrokenGbkBytesBecomeReplacementCharacters)
{
    EXPECT_EQ(fromGbk(QByteArray("a\xFF"
                                 "b")),
              QStringLiteral("a\uFFFDb"));
    // A lone lead byte at the end of input gives exactly one replacement character.
    EXPECT_EQ(fromGbk(QByteArray("\xCA")), QStringLiteral("\uFFFD")); // cut in the middle
}

TEST(TextCodec, Utf8DetectionTable)
{
    struct {
        QByteArray bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ascii", true},
        {QStringLiteral("中文").toUtf8(), true},
        {"\xCA\xD5\xD2\xF8", false}, // GBK 收银
        {"\xC0\xAF", false},         // overlong '/'
        {"\xED\xA0\x80", false},     // surrogate
        {"\xF0\x9F\x98\x80", true},  // emoji
        {"\xE4\xB8", false},         // cut short
    };
    // On failure the bytes are printed in hex, since most cases are not printable.
    for (const auto& c : cases)
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.bytes.toHex().constData();
}

TEST(TextCodec, DecodeUtf8OrGbk)
{
    EXPECT_EQ(decodeUtf8OrGbk(QStringLiteral("中文").toUtf8()), QStringLiteral("中文"));
    EXPECT_EQ(decodeUtf8OrGbk(toGbk(QStringLiteral("中文"))), QStringLiteral("中文"));
    // A leading UTF-8 byte order mark is dropped from the result.
    EXPECT_EQ(decodeUtf8OrGbk(QByteArray("\xEF\xBB\xBFx")), QStringLiteral("x"));
}
