/*
 * These tests check how sendResultToPage delivers a value to the page. It declares a script
 * variable and appends the value in escaped chunks of at most 10240 UTF-16 units, processing
 * pending events before each chunk. It then runs the template with its placeholder replaced by the
 * variable name. RecordingPage keeps every script and counts pumps, and variable() reassembles
 * what the appends built.
 */
#include "support/recording_page.h"

#include <gtest/gtest.h>

using posshell::test::RecordingPage;

namespace {

// Counts the scripts that append to the variable; the declaration is stripped first because the
// first chunk shares a script with it.
int chunkScripts(const RecordingPage& page, const QString& var)
{
    int n = 0;
    const QString decl = QStringLiteral("var ") + var + QStringLiteral("=\"\";");
    for (const QString& s : page.scripts) {
        const QStringView rest = s.startsWith(decl) ? QStringView(s).mid(decl.size()) : s;
        n += rest.startsWith(var + QStringLiteral("+=\"")) ? 1 : 0;
    }
    return n;
}

TEST(SendResultToPage, EmptyValueDeclaresAndRunsTemplateOnly)
{
    RecordingPage page;
    // An empty value gives the declaration alone, with no append script and no event pump.
    page.sendResultToPage("cb([val])", "[val]", "", "v");
    EXPECT_EQ(page.scripts, (QStringList{"var v=\"\";", "cb(v)"}));
    EXPECT_EQ(page.pumps, 0);
}

TEST(SendResultToPage, ShortValueIsOneScriptThenTheTemplate)
{
    RecordingPage page;
    page.deliver("cb([val])", "a\"b", "v");
    EXPECT_EQ(page.scripts, (QStringList{"var v=\"\";v+=\"a\\\"b\";", "cb(v)"}));
    EXPECT_EQ(page.pumps, 1);
}

TEST(SendResultToPage, ChunkBoundaries)
{
    const struct {
        int length;
        int chunks;
    } cases[] = {{1, 1}, {10240, 1}, {10241, 2}, {20480, 2}, {20481, 3}};
    for (const auto& c : cases) {
        RecordingPage page;
        QString value(c.length, QLatin1Char('a'));
        page.sendResultToPage("", "[val]", value, "v");
        EXPECT_EQ(chunkScripts(page, "v"), c.chunks) << c.length;
        EXPECT_EQ(page.pumps, c.chunks) << "events processed before each chunk";
        EXPECT_EQ(page.variable("v"), value);
    }
}

TEST(SendResultToPage, EachChunkIsEscapedOnItsOwn)
{
    // A backslash as the 10240th unit: its escape must not be split across two scripts.
    QString value = QString(10239, QLatin1Char('x')) + "\\" + "\"\r\n'\t";
    RecordingPage page;
    page.sendResultToPage("", "[val]", value, "v");
    ASSERT_EQ(chunkScripts(page, "v"), 2);
    // The backslash ends the first chunk and is escaped inside it, so the first script closes on
    // an escaped backslash pair, the quote and the semicolon.
    EXPECT_TRUE(page.scripts[0].endsWith("\\\\\";"));
    EXPECT_EQ(page.variable("v"), value);
}

TEST(SendResultToPage, SurrogatePairIsNeverSplit)
{
    QString value = QString(10239, QLatin1Char('x')) + QStringLiteral("😀") + "tail";
    RecordingPage page;
    page.sendResultToPage("", "[val]", value, "v");
    ASSERT_EQ(chunkScripts(page, "v"), 2);
    // The high surrogate would be the 10240th unit; the cut moves before it, so the last content
    // character before the closing quote and semicolon is never a high half.
    EXPECT_FALSE(page.scripts[0].at(page.scripts[0].size() - 3).isHighSurrogate());
    EXPECT_EQ(page.variable("v"), value);
}

TEST(SendResultToPage, DefaultVariableAndTemplateReplacement)
{
    RecordingPage page;
    page.sendResultToPage("a([val]);b([val]);", "[val]", "收银😀", "");
    // An empty variable name falls back to qv_temp_var.
    EXPECT_TRUE(page.scripts.first().startsWith("var qv_temp_var=\"\";qv_temp_var+=\""));
    EXPECT_EQ(page.lastTemplate(), "a(qv_temp_var);b(qv_temp_var);");
    EXPECT_EQ(page.variable("qv_temp_var"), "收银😀");
}

TEST(SendResultToPage, EmptyTemplateStillRuns)
{
    RecordingPage page;
    // The template runs even when empty, as an empty script.
    page.deliver("", "1", "v");
    EXPECT_EQ(page.scripts.last(), "");
}

} // namespace
