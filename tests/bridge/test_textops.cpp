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

TEST(EscapeForScript, EscapesOnlyTheFourCharacters)
{
    const std::pair<QString, QString> cases[] = {
        {"", ""},
        {"a\\b", "a\\\\b"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"l1\r\nl2", "l1\\r\\nl2"},
        {"\\\"", "\\\\\\\""},       // backslash first: added backslashes are not doubled
        {"it's\ttab", "it's\ttab"}, // single quote and tab pass unchanged
        {"中文😀", "中文😀"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(escapeForScript(in), out) << in.toStdString();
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
