#include "bridge/textops.h"

#include <gtest/gtest.h>

using namespace posshell::bridge;

namespace {

struct ReplaceCase {
    QString text, pattern, replacement, expected;
};

TEST(ReplaceAll, Table)
{
    const ReplaceCase cases[] = {
        {"f([val])", "[val]", "qv_temp_var", "f(qv_temp_var)"},
        {"[val]+[val]", "[val]", "x", "x+x"},
        {"a#13b#13", "#13", "#13#13", "a#13#13b#13#13"}, // replacement holds the pattern: no loop
        {"aaa", "aa", "b", "ba"},                        // left to right, no overlap
        {"abc", "", "x", "abc"},                         // empty pattern matches nowhere
        {"", "x", "y", ""},
        {"Val [VAL]", "[val]", "x", "Val [VAL]"},         // case-sensitive
        {"收银[val]😀", "[val]", "台\"\\", "收银台\"\\😀"}, // every character survives
    };
    for (const auto& c : cases)
        EXPECT_EQ(replaceAll(c.text, c.pattern, c.replacement), c.expected) << c.text.toStdString();
}

TEST(EscapeForScript, EveryCharacterThatCouldEndALiteralOrAScript)
{
    const std::pair<QString, QString> cases[] = {
        {"", ""},
        {"a\\b", R"(a\\b)"},
        {"say \"hi\"", R"(say \"hi\")"},
        {"it's", R"(it\'s)"},
        {"l1\r\nl2", R"(l1\r\nl2)"},
        {"\\\"", R"(\\\")"}, // added backslashes are not doubled
        {"`${x}`", R"(\u0060\u0024{x}\u0060)"},
        {"</script><!--", R"(\u003c/script\u003e\u003c!--)"},
        {QString::fromUtf16(u"a\u2028b\u2029c", 5), R"(a\u2028b\u2029c)"},
        {QString::fromUtf16(u"\t\u0000\u001f\u007f", 4), R"(\u0009\u0000\u001f\u007f)"},
        {"中文😀", "中文😀"},                                                 // pairs pass whole
        {QString(QChar(0xd800)) + "x" + QChar(0xdc00), R"(\ud800x\udc00)"}, // lone halves
        // An attacker's template width and QR text: data, whatever it holds.
        {"width=\"1\n})();alert(1)//", R"(width=\"1\n})();alert(1)//)"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(escapeForScript(in), out) << in.toStdString();

    // No character that can end a literal, a line or a script element survives raw: quotes
    // only behind their backslash, nothing below U+0020.
    QString every;
    for (char32_t c = 0; c < 0x10000; ++c) {
        if (!QChar::isSurrogate(c))
            every += QChar(static_cast<char16_t>(c));
    }
    QString escaped = escapeForScript(every);
    escaped.replace(QLatin1String("\\\\"), QString());
    escaped.replace(QLatin1String("\\\""), QString());
    escaped.replace(QLatin1String("\\'"), QString());
    for (const QChar c : QStringView(u"\"'`$<>\u2028\u2029"))
        EXPECT_FALSE(escaped.contains(c)) << int(c.unicode());
    for (const QChar c : escaped)
        ASSERT_GE(c.unicode(), 0x20);
}

TEST(BackslashEscaped, TheFourCharactersOfTheOutputForm)
{
    const std::pair<QString, QString> cases[] = {
        {"", ""},
        {"a\\b \"q\"", R"(a\\b \"q\")"},
        {"l1\r\nl2", R"(l1\r\nl2)"},
        {"it's\t<x>", "it's\t<x>"}, // a data format: nothing else is touched
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(backslashEscaped(in), out) << in.toStdString();
}

struct FieldCase {
    QString message, key, expected;
};

TEST(GetCommandField, Grammar)
{
    const FieldCase cases[] = {
        {"cmd=exec\r\n", "cmd", "exec"},
        {"cmd=exec", "cmd", ""},                // no final CR LF
        {"cmd=a\r\ncmd=b\r\n", "cmd", "a"},     // first wins
        {"x=1\r\nval=a=b\r\n", "val", "a=b"},   // '=' in value
        {"sub_key=S\r\nkey=K\r\n", "key", "S"}, // tail of a longer key
        {"key=K\r\nsub_key=S\r\n", "key", "K"},
        {"cmd=\r\n", "cmd", ""},
        {"other=1\r\n", "cmd", ""},
        {"a=1\nb=2\r\n", "a", "1\nb=2"},           // only CR LF ends a value
        {"text with cmd=exec\r\n", "cmd", "exec"}, // anywhere, not only at start
        {"标题=收银台\r\n", "标题", "收银台"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getCommandField(c.message, c.key), c.expected) << c.message.toStdString();
}

TEST(SplitCommandLine, WindowsRules)
{
    EXPECT_EQ(splitCommandLine("/opt/pos a b"), (QStringList{"/opt/pos", "a", "b"}));
    EXPECT_EQ(splitCommandLine("x \"two words\" y"), (QStringList{"x", "two words", "y"}));
    EXPECT_EQ(splitCommandLine("  a   b  "), (QStringList{"a", "b"}));
    EXPECT_EQ(splitCommandLine("a \"\" b"), (QStringList{"a", "", "b"}));
    EXPECT_EQ(splitCommandLine("pre\"mid dle\"post"), (QStringList{"premid dlepost"}));
    EXPECT_TRUE(splitCommandLine("").isEmpty());
}

} // namespace
